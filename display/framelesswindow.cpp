#include "framelesswindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>

#include "BigWidgets/QuorelleStyles.h"
#include "frameborder.h"
#include "ui_framelesswindow.h"
#include "windowmanagercheck.h"

namespace {

const int kShadowBlurRadius = 9;
const int kNormalOuterMargin = 15;

// The flat theme has no icon folder of its own; the title bar's labels take
// its window colour instead.
const char* const kFlatDarkFolder = "flat_dark";
const char* const kFlatDarkTitleSheet = "background-color:#1e1d23";
// The buttons take the labels' colour too, so the whole bar reads as one;
// what the frame's own styles give the bar shows only around them.
const char* const kFlatDarkButtonSheet = "#%1{background-color:#1e1d23}";

struct FrameStyle {
    const char* titlebar;  // %1: the bar's colour, %2: the title's
    const char* frame;
};

// Indexed by [active][normalState].
const FrameStyle kFrameStyles[2][2] = {
    {
        {"#windowTitlebar{border: 0px none palette(shadow); border-top-left-radius:0px; "
         "border-top-right-radius:0px; background-color:%1; height:20px;} #titleText{color:%2;}",
         "#windowFrame{border:1px solid palette(shadow); border-radius:0px 0px 0px 0px; "
         "background-color:palette(Window);}"},
        {"#windowTitlebar{border: 0px none palette(shadow); border-top-left-radius:5px; "
         "border-top-right-radius:5px; background-color:%1; height:20px;} #titleText{color:%2;}",
         "#windowFrame{border:1px solid #000000; border-radius:5px 5px 5px 5px; "
         "background-color:palette(Window);}"},
    },
    {
        {"#windowTitlebar{border: 0px none palette(shadow); border-top-left-radius:0px; "
         "border-top-right-radius:0px; background-color:%1; height:20px;} #titleText{color:%2;}",
         "#windowFrame{border:1px solid palette(dark); border-radius:0px 0px 0px 0px; "
         "background-color:palette(Window);}"},
        {"#windowTitlebar{border: 0px none palette(shadow); border-top-left-radius:5px; "
         "border-top-right-radius:5px; background-color:%1; height:20px;} #titleText{color:%2;}",
         "#windowFrame{border:1px solid palette(highlight); border-radius:5px 5px 5px 5px; "
         "background-color:palette(Window);}"},
    },
};

// The title bar's own colours in each theme, chosen so that the title and
// the buttons' pictures stand out at least 3:1 from the bar, active or not:
// light pictures (the frame's own, and the Dark theme's) on dark bars, the
// Light theme's dark pictures on a light bar.
struct TitlebarColours {
    const char* folder;  // the theme's folder name; empty for System
    const char* bar[2];   // [active]
    const char* text[2];  // [active]
};

const TitlebarColours kTitlebarColours[] = {
    {"", {"#6b7075", "#2a6496"}, {"#f0f0f0", "#ffffff"}},
    {"dark", {"#3b4045", "#232629"}, {"#c4c7ca", "#eff0f1"}},
    {"light", {"#dfe2e5", "#c3d9ea"}, {"#4d5257", "#31363b"}},
    {"flat_dark", {"#1e1d23", "#1e1d23"}, {"#808a96", "#a9b7c6"}},
};

const TitlebarColours& titlebarColours(const QString& folder) {
    for (const TitlebarColours& colours : kTitlebarColours) {
        if (folder == QLatin1String(colours.folder)) return colours;
    }
    return kTitlebarColours[0];
}

// Handed to windowFrame at once, which owns it from then on.
QGraphicsDropShadowEffect* newShadow(const QColor& color) {
    auto* shadow = new QGraphicsDropShadowEffect;
    shadow->setBlurRadius(kShadowBlurRadius);
    shadow->setColor(color);
    shadow->setOffset(0, 0);
    return shadow;
}

}  // namespace

FramelessWindow::FramelessWindow(QWidget* parent)
    : QWidget(parent, Qt::WindowFlags()), ui(std::make_unique<Ui::FramelessWindow>()), themeFolder(themeFolderName()) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);

    ui->setupUi(this);
    // The frame sizes itself around the hosted dialog (fitToContent): left
    // to the layout, it would grow from its top-left corner and only to the
    // dialog's minimum.
    ui->verticalLayout_2->setSizeConstraint(QLayout::SetNoConstraint);
    // The frame is maximized by double-clicking its title bar; the maximize
    // button never shows.
    ui->restoreButton->hide();
    ui->maximizeButton->hide();
    // The title may come from the main tool: it fills what the bar has left
    // and is cut there, so that it never widens the frame.
    ui->titleText->setSizePolicy(QSizePolicy::Ignored, ui->titleText->sizePolicy().verticalPolicy());
    ui->windowFrame->setGraphicsEffect(newShadow(palette().color(QPalette::Highlight)));

    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &FramelessWindow::on_applicationStateChanged);
    setAttribute(Qt::WA_MouseTracking);
    // A resize drag goes on when the pointer leaves the frame, and the
    // hosted dialog's widgets receive the moves over the content area.
    qApp->installEventFilter(this);
    applyThemeIcons();
    // Until the first activation the form's look stays, but in the bar's
    // own colours: the title and the buttons must read from the start.
    ui->windowTitlebar->setStyleSheet(titlebarSheet(true, true));
}

FramelessWindow::~FramelessWindow() { qApp->removeEventFilter(this); }

void FramelessWindow::applyThemeIcons() {
    const QString& folder = themeFolder;
    if (folder.isEmpty()) return;
    if (folder == QLatin1String(kFlatDarkFolder)) {
        ui->titleText->setStyleSheet(QLatin1String(kFlatDarkTitleSheet));
        ui->icon->setStyleSheet(QLatin1String(kFlatDarkTitleSheet));
        for (QToolButton* button : {ui->minimizeButton, ui->restoreButton, ui->maximizeButton, ui->closeButton}) {
            button->setStyleSheet(button->styleSheet() +
                                  QString::fromLatin1(kFlatDarkButtonSheet).arg(button->objectName()));
        }
        return;
    }
    ui->closeButton->setIcon(QIcon(QStringLiteral(":/%1/window_close.svg").arg(folder)));
    ui->maximizeButton->setIcon(QIcon(QStringLiteral(":/%1/maximize.svg").arg(folder)));
    ui->minimizeButton->setIcon(QIcon(QStringLiteral(":/%1/minimize.svg").arg(folder)));
    // The frame's own restore picture is drawn for dark bars; the theme's
    // reads on its own bar, as the other buttons' do.
    ui->restoreButton->setIcon(QIcon(QStringLiteral(":/%1/restore.svg").arg(folder)));
}

void FramelessWindow::hostWidget(QWidget* widget) {
    // addWidget makes the widget a child of windowContent.
    ui->verticalLayout_3->addWidget(widget);
    hostedWidget = widget;
    // The dialog runs modally, but as a child its modality blocks nothing
    // outside the frame: the frame blocks the program's other windows for it.
    if (qobject_cast<QDialog*>(widget)) setWindowModality(Qt::ApplicationModal);
}

// Keeps the frame large enough for the hosted dialog's size hint, not only
// for its minimum, so that nothing in it is cut or overlaps, but never
// larger than the screen's free area, as no window outgrows it. A frame that
// grows keeps its centre, where the preparation put it. The minimum also
// tells the window manager not to make it smaller again.
void FramelessWindow::fitToContent() {
    const QSize available = screen()->availableGeometry().size();
    QSize needed = sizeHint().boundedTo(available);
    if (hasHeightForWidth()) {
        const int height = qMax(needed.height(), heightForWidth(qMax(width(), needed.width())));
        needed.setHeight(qMin(height, available.height()));
    }
    if (windowState() == Qt::WindowNoState) {
        const QSize grown = size().expandedTo(needed);
        if (grown != size()) {
            const QPoint shift((grown.width() - width()) / 2, (grown.height() - height()) / 2);
            setGeometry(QRect(pos() - shift, grown));
        }
    }
    if (minimumSize() != needed) setMinimumSize(needed);
}

void FramelessWindow::setWindowTitle(const QString& text) { ui->titleText->setText(text); }

void FramelessWindow::setWindowIcon(const QIcon& ico) {
    ui->icon->setPixmap(ico.pixmap(QSize(20, 20), QIcon::Normal, QIcon::Off));
}

QString FramelessWindow::titlebarSheet(bool active, bool normalState) const {
    const TitlebarColours& colours = titlebarColours(themeFolder);
    return QString::fromLatin1(kFrameStyles[active ? 1 : 0][normalState ? 1 : 0].titlebar)
        .arg(QLatin1String(colours.bar[active]), QLatin1String(colours.text[active]));
}

void FramelessWindow::applyFrameStyle(bool active, bool normalState) {
    const int margin = normalState ? kNormalOuterMargin : 0;
    ui->verticalLayout_2->setContentsMargins(margin, margin, margin, margin);
    const FrameStyle& style = kFrameStyles[active ? 1 : 0][normalState ? 1 : 0];
    ui->windowTitlebar->setStyleSheet(titlebarSheet(active, normalState));
    ui->windowFrame->setStyleSheet(QLatin1String(style.frame));
    // Replacing or clearing the effect deletes the one installed before.
    if (normalState) {
        const QPalette::ColorRole role = active ? QPalette::Highlight : QPalette::Shadow;
        ui->windowFrame->setGraphicsEffect(newShadow(palette().color(role)));
    } else {
        ui->windowFrame->setGraphicsEffect(nullptr);
    }
}

bool FramelessWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Posted whenever the layout's needs change: the outer margin of a new
    // style, the hosted dialog showing more.
    if (type == QEvent::LayoutRequest && watched == this) fitToContent();
    if (isMaximized()) return false;
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) {
        return false;
    }
    auto* mouse = dynamic_cast<QMouseEvent*>(event);
    if (!mouse) return false;
    // Nothing is consumed: a press or release on the frame itself reaches
    // its handler again through normal delivery, with the same result.
    if (type == QEvent::MouseMove) {
        handleBorderMove(mouse);
    } else if (type == QEvent::MouseButtonPress) {
        if (watched == this) mousePressEvent(mouse);
    } else if (framePressed) {
        mouseReleaseEvent(mouse);
    }
    return false;
}

void FramelessWindow::setEdges(bool top, bool left, bool right, bool bottom) {
    edgeTop = top;
    edgeLeft = left;
    edgeRight = right;
    edgeBottom = bottom;
}

void FramelessWindow::mousePressEvent(QMouseEvent* event) {
    if (isMaximized()) return;
    framePressed = true;
    pressGeometry = geometry();
    const FrameBorderRegion region = frameBorderRegion(geometry(), mapToGlobal(event->pos()), kResizeBorder);
    if (!region.any()) return;
    setEdges(region.top, region.left, region.right, region.bottom);
    setCursor(region.cursor);
}

void FramelessWindow::mouseReleaseEvent(QMouseEvent* /*event*/) {
    if (isMaximized()) return;
    framePressed = false;
    if (edgeTop || edgeLeft || edgeRight || edgeBottom) {
        setEdges(false, false, false, false);
        setCursor(Qt::ArrowCursor);
    }
}

void FramelessWindow::mouseDoubleClickEvent(QMouseEvent* /*event*/) {}

QSize FramelessWindow::resizeLimits() const {
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return QApplication::desktop()->size();
    if (primary->virtualSiblings().contains(primary)) return QApplication::desktop()->size();
    return primary->availableGeometry().size();
}

void FramelessWindow::handleBorderMove(QMouseEvent* event) {
    if (isMaximized()) return;
    const QPoint pointer = event->globalPos();
    if (!framePressed) {
        const FrameBorderRegion region = frameBorderRegion(geometry(), pointer, kResizeBorder);
        if (region.any()) {
            setCursor(region.cursor);
        } else {
            setEdges(false, false, false, false);
            setCursor(Qt::ArrowCursor);
        }
        return;
    }
    FrameBorderRegion grabbed;
    grabbed.top = edgeTop;
    grabbed.left = edgeLeft;
    grabbed.right = edgeRight;
    grabbed.bottom = edgeBottom;
    const std::optional<QRect> changed = draggedFrameGeometry(pressGeometry, grabbed, pointer, resizeLimits());
    // Below its minimum the frame would slide instead of shrinking: the edge
    // stays where the last accepted move left it.
    if (changed && changed->width() >= minimumWidth() && changed->height() >= minimumHeight()) {
        setGeometry(*changed);
    }
}

void FramelessWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        if (windowState() == Qt::WindowNoState) {
            ui->restoreButton->hide();
            applyFrameStyle(true, true);
            // Whoever restored it: what the frame took itself, it gives back.
            if (selfMaximizedFrom) {
                setGeometry(*selfMaximizedFrom);
                selfMaximizedFrom.reset();
            }
        } else if (windowState() & Qt::WindowMaximized) {
            ui->restoreButton->show();
            ui->maximizeButton->hide();
            applyFrameStyle(true, false);
        }
    }
    event->accept();
}

void FramelessWindow::closeEvent(QCloseEvent* event) {
    // However the frame is closed (its button, the hosted dialog's end, the
    // window system), a dialog still running in it must end too: otherwise
    // its modal loop keeps the program alive with no window to answer.
    auto* dialog = qobject_cast<QDialog*>(hostedWidget.data());
    if (dialog && dialog->isVisible()) dialog->reject();
    event->accept();
}

bool FramelessWindow::passKeyToDialog(QKeyEvent* event) {
    QWidget* dialog = hostedWidget.data();
    // With the focus in the dialog, the key has been there already.
    if (!dialog || passingKey || dialog == focusWidget() || dialog->isAncestorOf(focusWidget())) return false;
    passingKey = true;
    QCoreApplication::sendEvent(dialog, event);
    passingKey = false;
    return true;
}

void FramelessWindow::keyPressEvent(QKeyEvent* event) {
    if (!passKeyToDialog(event)) QWidget::keyPressEvent(event);
}

void FramelessWindow::keyReleaseEvent(QKeyEvent* event) {
    if (!passKeyToDialog(event)) QWidget::keyReleaseEvent(event);
}

void FramelessWindow::on_applicationStateChanged(Qt::ApplicationState state) {
    const bool active = state == Qt::ApplicationActive;
    if (windowState() == Qt::WindowNoState) {
        applyFrameStyle(active, true);
    } else if (windowState() & Qt::WindowMaximized) {
        applyFrameStyle(active, false);
    }
}

void FramelessWindow::on_minimizeButton_clicked() { setWindowState(Qt::WindowMinimized); }

void FramelessWindow::maximize() {
    ui->restoreButton->show();
    ui->maximizeButton->hide();
    // With nobody to carry out the request the frame would look maximized at
    // its old size, and a maximized frame is neither dragged nor resized: it
    // takes the screen's free area itself, as a window manager would. First:
    // a geometry set after the maximized state would clear that state again.
    if (!windowManagerMaximizes()) {
        selfMaximizedFrom = geometry();
        setGeometry(screen()->availableGeometry());
    }
    setWindowState(Qt::WindowMaximized);
    showMaximized();
    applyFrameStyle(true, false);
}

void FramelessWindow::restore() {
    ui->restoreButton->hide();
    // The normal style follows from the window-state change. The frame is
    // not hidden and shown again: a window manager would take it for a new
    // window and place it anew (at the screen's corner), where the window
    // manager's own restore puts it back where it was.
    setWindowState(Qt::WindowNoState);
}

void FramelessWindow::on_restoreButton_clicked() { restore(); }

void FramelessWindow::on_maximizeButton_clicked() { maximize(); }

void FramelessWindow::on_windowTitlebar_doubleClicked() {
    if (windowState() == Qt::WindowNoState) {
        maximize();
    } else if (windowState() & Qt::WindowMaximized) {
        restore();
    }
}

void FramelessWindow::on_closeButton_clicked() {
    if (auto* dialog = qobject_cast<QDialog*>(hostedWidget.data())) dialog->reject();
    close();
}
