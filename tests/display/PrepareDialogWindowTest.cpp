#include <QDesktopWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QTranslator>
#include <functional>
#include <memory>
#include <string>

#include "BigWidgets/QuorelleStyles.h"
#include "QtTestMain.h"
#include "Settings.h"
#include "WindowManagerState.h"
#include "aboutdialog.h"
#include "extensionconfigdialog.h"
#include "framelesswindow.h"
#include "passwdinputdlg.h"
#include "preparedialogwindow.h"
#include "qdialogbuttonbox2.h"
#include "qdialogex.h"
#include "remotefolderencryptfiletypefilterdialog.h"
#include "removecryptdlg.h"
#include "richindicatordlg.h"
#include "unlockdlg.h"

namespace {

FramelessWindow* frameOf(QWidget* dialog) { return qobject_cast<FramelessWindow*>(dialog->window()); }

void storeCustomTitle(const std::string& value) { Settings::instance().setValue(kSettingCustomTitle, value); }

// A dialog as the display's forms build them: a field, and Ok and Cancel in a
// QDialogButtonBox2 linked to accept and reject.
struct FormDialog {
    QDialogEx dialog;
    QLineEdit* field;
    QDialogButtonBox2* buttons;

    FormDialog() {
        dialog.setWindowTitle(QStringLiteral("Form Title"));
        auto* layout = new QVBoxLayout(&dialog);
        field = new QLineEdit(&dialog);
        buttons = new QDialogButtonBox2(&dialog);
        buttons->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        layout->addWidget(field);
        layout->addWidget(buttons);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    }
};

// Runs `dialog` modally with `during` called once its loop runs; a watchdog
// ends a loop that `during` failed to end, so the caller's checks report it.
int execWith(QDialog& dialog, const std::function<void()>& during) {
    QTimer::singleShot(0, &dialog, during);
    QTimer::singleShot(10000, &dialog, [&dialog] { dialog.done(42); });
    return dialog.exec();
}

// Key presses as the window system delivers them: to the focused window,
// which hands them to its focus widget.
void typeIntoFocusWindow(const QString& text) {
    for (const QChar c : text) QTest::keyClick(QGuiApplication::focusWindow(), c.toLatin1());
}

enum class Ending { Ok, Cancel, Escape, Close };

enum class ProgramDialog { Password, Removal, Unlock, Filter, About, Settings, Progress };

// Each dialog as its command routine builds it.
std::unique_ptr<QDialog> makeProgramDialog(ProgramDialog kind) {
    switch (kind) {
        case ProgramDialog::Password: return std::make_unique<PasswdInputDlg>();
        case ProgramDialog::Removal: return std::make_unique<RemoveCryptDlg>();
        case ProgramDialog::Unlock: return std::make_unique<UnlockDlg>();
        case ProgramDialog::Filter: return std::make_unique<RemoteFolderEncryptFiletypeFilterDialog>();
        case ProgramDialog::About: return std::make_unique<AboutDialog>();
        case ProgramDialog::Settings: return std::make_unique<ExtensionConfigDialog>();
        case ProgramDialog::Progress: return std::make_unique<RichIndicatorDlg>(false);
    }
    return nullptr;
}

// Whether `widget` sits in `layout` or in one of the layouts nested in it.
bool laidOutIn(QLayout* layout, QWidget* widget) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget) return true;
        if (item->layout() && laidOutIn(item->layout(), widget)) return true;
    }
    return false;
}

// The least size a layout may give `widget` without squeezing it: its
// minimum size hint where its size policy lets it shrink, its size hint where
// it does not, an explicit minimum size before either.
QSize leastLaidOutSize(const QWidget& widget) {
    const QSizePolicy policy = widget.sizePolicy();
    const QSize hint = widget.sizeHint();
    const QSize minimumHint = widget.minimumSizeHint();
    QSize least(0, 0);
    if (policy.horizontalPolicy() != QSizePolicy::Ignored) {
        least.setWidth(policy.horizontalPolicy() & QSizePolicy::ShrinkFlag ? minimumHint.width()
                                                                           : qMax(hint.width(), minimumHint.width()));
    }
    if (policy.verticalPolicy() != QSizePolicy::Ignored) {
        least.setHeight(policy.verticalPolicy() & QSizePolicy::ShrinkFlag ? minimumHint.height()
                                                                         : qMax(hint.height(), minimumHint.height()));
    }
    if (widget.minimumWidth() > 0) least.setWidth(widget.minimumWidth());
    if (widget.minimumHeight() > 0) least.setHeight(widget.minimumHeight());
    return least.boundedTo(widget.maximumSize());
}

// What a user sees cut or crowded in a dialog: the dialog smaller than it
// asks to be, a widget reaching past its edge or squeezed below what it
// needs, a wrapped text given fewer lines than it needs. Empty when nothing
// is.
QString crampedParts(QDialog& dialog) {
    QStringList found;
    const QSize hint = dialog.sizeHint();
    if (dialog.width() < hint.width() || dialog.height() < hint.height()) {
        found << QStringLiteral("dialog %1x%2 under its hint %3x%4")
                     .arg(dialog.width())
                     .arg(dialog.height())
                     .arg(hint.width())
                     .arg(hint.height());
    }
    for (QWidget* child : dialog.findChildren<QWidget*>()) {
        if (!child->isVisibleTo(&dialog)) continue;
        const QRect placed(child->mapTo(&dialog, QPoint(0, 0)), child->size());
        if (!dialog.rect().contains(placed)) {
            found << QStringLiteral("%1 at %2,%3 %4x%5 outside")
                         .arg(child->objectName())
                         .arg(placed.x())
                         .arg(placed.y())
                         .arg(placed.width())
                         .arg(placed.height());
        }
        QLayout* layout = child->parentWidget() ? child->parentWidget()->layout() : nullptr;
        if (layout && laidOutIn(layout, child)) {
            const QSize least = leastLaidOutSize(*child);
            if (child->width() < least.width() || child->height() < least.height()) {
                found << QStringLiteral("%1 (%2) %3x%4 under %5x%6")
                             .arg(child->objectName(), QLatin1String(child->metaObject()->className()))
                             .arg(child->width())
                             .arg(child->height())
                             .arg(least.width())
                             .arg(least.height());
            }
        }
        auto* label = qobject_cast<QLabel*>(child);
        if (label && label->wordWrap() && label->height() < label->heightForWidth(label->width())) {
            found << QStringLiteral("%1 %2 high for %3").arg(label->objectName()).arg(label->height()).arg(
                         label->heightForWidth(label->width()));
        }
    }
    return found.join(QStringLiteral("; "));
}

// Applies what has been posted and the layout requests that follow from it:
// each level of nested widgets posts the next level's request as it is laid
// out, one pass a level, from a label deep in a dialog up to the frame.
void applyPostedWork() {
    for (int level = 0; level < 10; ++level) QCoreApplication::sendPostedEvents();
}

// Each growth by an odd number of pixels leaves the centre half a pixel
// off; a frame may grow twice (its margin, then its dialog's content).
bool centred(const QPoint& offCentre) { return qAbs(offCentre.x()) <= 2 && qAbs(offCentre.y()) <= 2; }

}  // namespace

Q_DECLARE_METATYPE(Ending)
Q_DECLARE_METATYPE(ProgramDialog)

class PrepareDialogWindowTest : public QObject {
    Q_OBJECT

private slots:
    // First, while nothing has stored the key yet.
    void missingSettingLeavesDialogUnframed();
    void customTitleReading_data();
    void customTitleReading();
    void centredPosition_data();
    void centredPosition();
    void windowIsCentredOnDesktop_data();
    void windowIsCentredOnDesktop();
    void windowIsSizedToContent_data();
    void windowIsSizedToContent();
    void framedTitleBarShowsTitleAndIcon();
    void unframedDialogKeepsItsOwnTitle();
    void frameClosesWhenDialogExEnds_data();
    void frameClosesWhenDialogExEnds();
    void framedPlainDialogLeavesFrameShown();
    void stayOnTopFlag_data();
    void stayOnTopFlag();
    void keyboardReachesDialog_data();
    void keyboardReachesDialog();
    void dialogMeetsEachKeyOnce_data();
    void dialogMeetsEachKeyOnce();
    void dialogsKeepTheirSize_data();
    void dialogsKeepTheirSize();
    void outsideTextNeverSizesTheWindow_data();
    void outsideTextNeverSizesTheWindow();
    void windowStaysWithinTheScreen_data();
    void windowStaysWithinTheScreen();
    void cleanup();
};

void PrepareDialogWindowTest::cleanup() {
    storeCustomTitle("0");
    // The program never deletes a frame; a test does, so that one case's
    // frames do not meet the next case.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<FramelessWindow*>(widget)) delete widget;
    }
}

void PrepareDialogWindowTest::missingSettingLeavesDialogUnframed() {
    QCOMPARE(Settings::instance().getValue(kSettingCustomTitle, "missing"), std::string("missing"));
    QDialogEx dialog;
    prepareDialogWindow(&dialog, QStringLiteral("Filter"));
    QVERIFY(dialog.isWindow());
    QVERIFY(!frameOf(&dialog));
}

void PrepareDialogWindowTest::customTitleReading_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("framed");

    QTest::newRow("0") << "0" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("word") << "yes" << false;
    QTest::newRow("beyond 32 bits") << "99999999999" << false;
    QTest::newRow("blank") << " " << false;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("2") << "2" << true;
    QTest::newRow("-1") << "-1" << true;
    QTest::newRow("leading blank") << " 1" << true;
    QTest::newRow("trailing letters") << "1x" << true;
}

void PrepareDialogWindowTest::customTitleReading() {
    QFETCH(QString, stored);
    QFETCH(bool, framed);

    storeCustomTitle(stored.toStdString());
    QDialogEx dialog;
    prepareDialogWindow(&dialog, QStringLiteral("Filter"));
    FramelessWindow* frame = frameOf(&dialog);
    QCOMPARE(frame != nullptr, framed);
    QCOMPARE(dialog.isWindow(), !framed);
    if (frame) {
        QVERIFY(frame->isVisible());
        QCOMPARE(dialog.parentWidget(), frame->findChild<QWidget*>("windowContent"));
    }
}

void PrepareDialogWindowTest::centredPosition_data() {
    QTest::addColumn<QSize>("desktop");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("expected");

    QTest::newRow("fits") << QSize(1920, 1080) << QSize(600, 400) << QPoint(660, 340);
    QTest::newRow("odd difference rounds down") << QSize(1920, 1080) << QSize(101, 51) << QPoint(909, 514);
    QTest::newRow("wider than the desktop") << QSize(1920, 1080) << QSize(1925, 100) << QPoint(-2, 490);
    QTest::newRow("one wider and taller") << QSize(1920, 1080) << QSize(1921, 1081) << QPoint(0, 0);
    QTest::newRow("three taller") << QSize(1280, 1024) << QSize(200, 1027) << QPoint(540, -1);
}

void PrepareDialogWindowTest::centredPosition() {
    QFETCH(QSize, desktop);
    QFETCH(QSize, window);
    QFETCH(QPoint, expected);
    QCOMPARE(centredWindowPosition(desktop, window), expected);
}

void PrepareDialogWindowTest::windowIsCentredOnDesktop_data() {
    QTest::addColumn<bool>("framed");
    QTest::newRow("unframed") << false;
    QTest::newRow("framed") << true;
}

void PrepareDialogWindowTest::windowIsCentredOnDesktop() {
    QFETCH(bool, framed);

    storeCustomTitle(framed ? "1" : "0");
    FormDialog form;
    prepareDialogWindow(&form.dialog, QStringLiteral("Filter"));
    QWidget* window = form.dialog.window();
    QCOMPARE(window->pos(), centredWindowPosition(QApplication::desktop()->size(), window->size()));
}

void PrepareDialogWindowTest::windowIsSizedToContent_data() {
    QTest::addColumn<bool>("framed");
    QTest::newRow("unframed") << false;
    QTest::newRow("framed") << true;
}

void PrepareDialogWindowTest::windowIsSizedToContent() {
    QFETCH(bool, framed);

    storeCustomTitle(framed ? "1" : "0");
    // A form whose designer size is far larger than its content needs; the
    // frame's own form is larger than this content too.
    FormDialog form;
    form.dialog.resize(900, 700);
    FormDialog reference;
    reference.dialog.adjustSize();

    prepareDialogWindow(&form.dialog, QStringLiteral("Filter"));
    if (!framed) QCOMPARE(form.dialog.size(), reference.dialog.size());
    const QSize windowSize = form.dialog.window()->size();
    QVERIFY2(windowSize.width() < 400 && windowSize.height() < 300, qPrintable(QStringLiteral("%1x%2").arg(windowSize.width()).arg(windowSize.height())));
}

void PrepareDialogWindowTest::framedTitleBarShowsTitleAndIcon() {
    storeCustomTitle("1");
    QDialogEx dialog;
    prepareDialogWindow(&dialog, QStringLiteral("Filter"));
    FramelessWindow* frame = frameOf(&dialog);
    QVERIFY(frame);
    QCOMPARE(frame->findChild<QLabel*>("titleText")->text(), QStringLiteral("Filter"));
    QCOMPARE(frame->windowTitle(), QString());
    const QPixmap icon = frame->findChild<QLabel*>("icon")->pixmap(Qt::ReturnByValue);
    // The program icon is taller than wide, so it fills the 20 x 20 box in
    // height only.
    const QPixmap expected = QIcon(QStringLiteral(":/res/icons/voskmere.ico")).pixmap(QSize(20, 20));
    QVERIFY(!expected.isNull());
    QCOMPARE(icon.toImage(), expected.toImage());
}

void PrepareDialogWindowTest::unframedDialogKeepsItsOwnTitle() {
    FormDialog form;
    prepareDialogWindow(&form.dialog, QStringLiteral("Remote Encrypt"));
    QCOMPARE(form.dialog.windowTitle(), QStringLiteral("Form Title"));
    for (QWidget* widget : QApplication::allWidgets()) {
        QVERIFY(widget->windowTitle() != QStringLiteral("Remote Encrypt"));
        if (auto* label = qobject_cast<QLabel*>(widget)) QVERIFY(label->text() != QStringLiteral("Remote Encrypt"));
    }
}

void PrepareDialogWindowTest::frameClosesWhenDialogExEnds_data() {
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("expectedResult");

    QTest::newRow("Ok") << Ending::Ok << int(QDialog::Accepted);
    QTest::newRow("Cancel") << Ending::Cancel << int(QDialog::Rejected);
    QTest::newRow("Escape") << Ending::Escape << int(QDialog::Rejected);
    QTest::newRow("close") << Ending::Close << int(QDialog::Rejected);
}

void PrepareDialogWindowTest::frameClosesWhenDialogExEnds() {
    QFETCH(Ending, ending);
    QFETCH(int, expectedResult);

    storeCustomTitle("1");
    FormDialog form;
    prepareDialogWindow(&form.dialog, QStringLiteral("Filter"));
    FramelessWindow* frame = frameOf(&form.dialog);
    QVERIFY(frame);

    bool frameShownAfterEnding = true;
    const int result = execWith(form.dialog, [&] {
        switch (ending) {
            case Ending::Ok: form.buttons->button(QDialogButtonBox::Ok)->click(); break;
            case Ending::Cancel: form.buttons->button(QDialogButtonBox::Cancel)->click(); break;
            case Ending::Escape: QTest::keyClick(form.field, Qt::Key_Escape); break;
            case Ending::Close: form.dialog.close(); break;
        }
        frameShownAfterEnding = frame->isVisible();
    });
    QCOMPARE(result, expectedResult);
    QVERIFY(!frameShownAfterEnding);
}

void PrepareDialogWindowTest::framedPlainDialogLeavesFrameShown() {
    storeCustomTitle("1");
    QDialog dialog;
    prepareDialogWindow(&dialog, QStringLiteral("About"));
    FramelessWindow* frame = frameOf(&dialog);
    QVERIFY(frame);

    const int result = execWith(dialog, [&] { dialog.accept(); });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(frame->isVisible());
}

void PrepareDialogWindowTest::stayOnTopFlag_data() {
    QTest::addColumn<bool>("framed");
    QTest::newRow("unframed") << false;
    QTest::newRow("framed") << true;
}

void PrepareDialogWindowTest::stayOnTopFlag() {
    QFETCH(bool, framed);

    storeCustomTitle(framed ? "1" : "0");
    FormDialog form;
    prepareDialogWindow(&form.dialog, QStringLiteral("Filter"));
    QVERIFY(form.dialog.windowFlags() & Qt::WindowStaysOnTopHint);

    bool windowOnTop = false;
    execWith(form.dialog, [&] {
        windowOnTop = form.dialog.window()->windowHandle()->flags() & Qt::WindowStaysOnTopHint;
        form.dialog.reject();
    });
    // Framed, the flag stays with the child dialog: the frame is not on top.
    QCOMPARE(windowOnTop, !framed);
    QCOMPARE(form.dialog.isWindow(), !framed);
}

void PrepareDialogWindowTest::keyboardReachesDialog_data() {
    QTest::addColumn<bool>("framed");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expectedResult");

    QTest::newRow("unframed, Return") << false << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("unframed, Escape") << false << int(Qt::Key_Escape) << int(QDialog::Rejected);
    QTest::newRow("framed, Return") << true << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("framed, Enter") << true << int(Qt::Key_Enter) << int(QDialog::Accepted);
    QTest::newRow("framed, Escape") << true << int(Qt::Key_Escape) << int(QDialog::Rejected);
}

void PrepareDialogWindowTest::keyboardReachesDialog() {
    QFETCH(bool, framed);
    QFETCH(int, key);
    QFETCH(int, expectedResult);

    storeCustomTitle(framed ? "1" : "0");
    FormDialog form;
    prepareDialogWindow(&form.dialog, QStringLiteral("Password"));

    bool fieldFocused = false;
    bool windowActive = false;
    const int result = execWith(form.dialog, [&] {
        fieldFocused = QTest::qWaitFor([&] { return QApplication::focusWidget() == form.field; }, 5000);
        windowActive = QApplication::activeWindow() == form.dialog.window();
        if (!fieldFocused || !QGuiApplication::focusWindow()) return;
        typeIntoFocusWindow(QStringLiteral("secret"));
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key(key));
    });
    QVERIFY(fieldFocused);
    QVERIFY(windowActive);
    QCOMPARE(form.field->text(), QStringLiteral("secret"));
    QCOMPARE(result, expectedResult);
    if (framed) QVERIFY(!frameOf(&form.dialog)->isVisible());
}

void PrepareDialogWindowTest::dialogMeetsEachKeyOnce_data() {
    QTest::addColumn<bool>("framed");
    QTest::addColumn<bool>("focusInside");

    QTest::newRow("unframed, a field has the focus") << false << true;
    QTest::newRow("unframed, nothing has the focus") << false << false;
    QTest::newRow("framed, a field has the focus") << true << true;
    QTest::newRow("framed, nothing has the focus") << true << false;
}

// A key that nothing in the dialog takes still reaches the dialog, once, as
// it does without the frame: whether a widget in it has the focus or none
// has (as in the running progress window).
void PrepareDialogWindowTest::dialogMeetsEachKeyOnce() {
    QFETCH(bool, framed);
    QFETCH(bool, focusInside);

    // Counts the F9 presses and releases that reach the dialog itself.
    struct KeyCounter : QObject {
        int presses = 0;
        int releases = 0;
        bool eventFilter(QObject* /*watched*/, QEvent* event) override {
            if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
                if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_F9) {
                    ++(event->type() == QEvent::KeyPress ? presses : releases);
                }
            }
            return false;
        }
    };
    storeCustomTitle(framed ? "1" : "0");
    QDialogEx dialog;
    auto* layout = new QVBoxLayout(&dialog);
    if (focusInside) {
        layout->addWidget(new QLineEdit(&dialog));
    } else {
        layout->addWidget(new QLabel(QStringLiteral("Working..."), &dialog));
    }
    KeyCounter counter;
    dialog.installEventFilter(&counter);
    prepareDialogWindow(&dialog, QStringLiteral("Voskmere"));

    bool focusAsSet = false;
    execWith(dialog, [&] {
        if (!QTest::qWaitForWindowActive(dialog.window()) || !QGuiApplication::focusWindow()) return;
        focusAsSet = (QApplication::focusWidget() != nullptr) == focusInside;
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_F9);
        dialog.reject();
    });
    QVERIFY(focusAsSet);
    QCOMPARE(counter.presses, 1);
    QCOMPARE(counter.releases, 1);
}

void PrepareDialogWindowTest::dialogsKeepTheirSize_data() {
    QTest::addColumn<ProgramDialog>("kind");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("framed");

    const struct {
        const char* name;
        ProgramDialog kind;
    } dialogs[] = {{"password", ProgramDialog::Password}, {"removal", ProgramDialog::Removal},
                   {"unlock", ProgramDialog::Unlock},     {"filter", ProgramDialog::Filter},
                   {"about", ProgramDialog::About},       {"settings", ProgramDialog::Settings},
                   {"progress", ProgramDialog::Progress}};
    const struct {
        const char* name;
        const char* value;
    } themes[] = {{"system", "0"}, {"dark", "1"}, {"light", "2"}, {"flat dark", "3"}};
    for (const auto& dialog : dialogs) {
        for (const auto& theme : themes) {
            for (const char* language : {"en_US", "zh_CN"}) {
                for (const bool framed : {false, true}) {
                    QTest::addRow("%s, %s, %s, %s", dialog.name, theme.name, language,
                                  framed ? "framed" : "unframed")
                        << dialog.kind << theme.value << language << framed;
                }
            }
        }
    }
}

// Every dialog as a user first sees it: as large as it asks to be and none
// of its parts squeezed, whatever its theme and language. Texts and styles
// that reach a dialog only as it is shown or focused must not leave it at
// the size it had before; framed, the frame's outer margin grows when the
// program is first activated, and the hosted dialog must not pay for it.
void PrepareDialogWindowTest::dialogsKeepTheirSize() {
    QFETCH(ProgramDialog, kind);
    QFETCH(QString, theme);
    QFETCH(QString, language);
    QFETCH(bool, framed);
    if (framed && QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs an X server's activation");

    Settings::instance().setValue(kSettingTheme, theme.toStdString());
    qApp->setStyleSheet(buildAppStyleSheet());
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/voskmere_%1.qm").arg(language)));
    QCoreApplication::installTranslator(&translator);
    const auto restore = qScopeGuard([&] {
        QCoreApplication::removeTranslator(&translator);
        qApp->setStyleSheet(QString());
        Settings::instance().setValue(kSettingTheme, "0");
    });
    storeCustomTitle(framed ? "1" : "0");
    const std::unique_ptr<QDialog> dialog = makeProgramDialog(kind);
    prepareDialogWindow(dialog.get(), QStringLiteral("Voskmere"));
    QWidget* window = dialog->window();
    FramelessWindow* frame = frameOf(dialog.get());
    QCOMPARE(frame != nullptr, framed);
    if (framed) QVERIFY(voskmere::test::waitForManaged(frame));
    // The progress window finished once it is on the screen: its buttons
    // come up and the window grows with it.
    if (auto* progress = qobject_cast<RichIndicatorDlg*>(dialog.get())) progress->postIndId(0, 100, 100);

    QString cramped = QStringLiteral("never run");
    QPoint offCentre;
    execWith(*dialog, [&] {
        if (framed) {
            if (!QTest::qWaitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; },
                                 10000)) {
                cramped = QStringLiteral("never activated");
                return;
            }
            // The program stays active from one case to the next, where only
            // the first case's frame sees it change; every frame sees it here.
            emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
            emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        } else if (!QTest::qWaitForWindowExposed(window)) {
            cramped = QStringLiteral("never shown");
            return;
        }
        // The restyling and what it asks of the layout; a window manager
        // answers a window's new geometry some time later.
        QCoreApplication::sendPostedEvents();
        // What is still wrong then is reported below.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                cramped = crampedParts(*dialog);
                offCentre = window->geometry().center() - QApplication::desktop()->geometry().center();
                return cramped.isEmpty() && (!framed || centred(offCentre));
            },
            5000));
        dialog->reject();
    });
    QVERIFY2(cramped.isEmpty(), qPrintable(cramped));
    // Unframed, a window manager's decoration shifts the dialog off centre.
    if (framed) {
        QVERIFY2(centred(offCentre),
                 qPrintable(QStringLiteral("off centre by %1,%2").arg(offCentre.x()).arg(offCentre.y())));
    }
}

void PrepareDialogWindowTest::outsideTextNeverSizesTheWindow_data() {
    QTest::addColumn<bool>("framed");
    QTest::addColumn<int>("titleChars");
    QTest::addColumn<int>("statusChars");
    QTest::addColumn<bool>("finished");

    for (const bool framed : {false, true}) {
        const char* how = framed ? "framed" : "unframed";
        QTest::addRow("%s, status of 150, running", how) << framed << 8 << 150 << false;
        QTest::addRow("%s, status of 9000, running", how) << framed << 8 << 9000 << false;
        QTest::addRow("%s, status of 9000, finished", how) << framed << 8 << 9000 << true;
        QTest::addRow("%s, title of 300", how) << framed << 300 << 8 << false;
    }
}

// A status line or a title from the main tool may be a path of any length.
// The progress window cuts it and asks for the room it asks for with a short
// one, framed or not, and stays within the screen's free area.
void PrepareDialogWindowTest::outsideTextNeverSizesTheWindow() {
    QFETCH(bool, framed);
    QFETCH(int, titleChars);
    QFETCH(int, statusChars);
    QFETCH(bool, finished);

    storeCustomTitle(framed ? "1" : "0");
    struct Room {
        QSize minimum;
        QSize hint;
        bool onScreen = false;
    };
    const auto roomWith = [&](int title, int status) {
        Room room;
        RichIndicatorDlg dialog(false);
        prepareDialogWindow(&dialog, QString(title, QLatin1Char('T')));
        dialog.postInd(QString(status, QLatin1Char('x')), finished ? 99 : 1, 100);
        QWidget* window = dialog.window();
        execWith(dialog, [&] {
            // Both windows restyled as active, whatever the program's state
            // was when they came.
            if (!QTest::qWaitForWindowActive(window)) return;
            emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
            emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
            applyPostedWork();
            room.minimum = window->minimumSize();
            room.hint = window->sizeHint();
            const QRect available = window->screen()->availableGeometry();
            room.onScreen = QTest::qWaitFor([&] { return available.contains(window->geometry()); }, 5000);
            dialog.reject();
        });
        return room;
    };

    const Room shortTexts = roomWith(8, 8);
    const Room longText = roomWith(titleChars, statusChars);
    QVERIFY(shortTexts.onScreen);
    QVERIFY(longText.onScreen);
    QCOMPARE(longText.minimum, shortTexts.minimum);
    QCOMPARE(longText.hint, shortTexts.hint);
}

void PrepareDialogWindowTest::windowStaysWithinTheScreen_data() {
    QTest::addColumn<bool>("framed");
    QTest::newRow("unframed") << false;
    QTest::newRow("framed") << true;
}

// A dialog that would like more room than the screen has still gets a window
// that the user sees whole, its title bar and close button included.
void PrepareDialogWindowTest::windowStaysWithinTheScreen() {
    QFETCH(bool, framed);

    // Wider than the screen, and taller still at any width, as a long
    // wrapped text would be.
    struct Greedy : QWidget {
        QSize sizeHint() const override { return QSize(5000, 3000); }
        bool hasHeightForWidth() const override { return true; }
        int heightForWidth(int /*width*/) const override { return 4000; }
    };
    storeCustomTitle(framed ? "1" : "0");
    QDialogEx dialog;
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new Greedy);
    prepareDialogWindow(&dialog, QStringLiteral("Filter"));
    QWidget* window = dialog.window();
    bool onScreen = false;
    QRect placed;
    execWith(dialog, [&] {
        applyPostedWork();
        const QRect available = window->screen()->availableGeometry();
        onScreen = QTest::qWaitFor([&] { return available.contains(placed = window->geometry()); }, 5000);
        dialog.reject();
    });
    QVERIFY2(onScreen, qPrintable(QStringLiteral("at %1,%2 %3x%4")
                                      .arg(placed.x())
                                      .arg(placed.y())
                                      .arg(placed.width())
                                      .arg(placed.height())));
}

VOSKMERE_QTEST_MAIN(PrepareDialogWindowTest)

#include "PrepareDialogWindowTest.moc"
