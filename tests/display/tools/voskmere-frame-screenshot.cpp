// voskmere-frame-screenshot OUTDIR THEME: shows a small form dialog inside the
// custom window frame with the given "STheme" and saves the frame as drawn,
// laid over a grey desktop so that its shadow and corners show, into
// OUTDIR/frame-<theme>-<state>.png for the states active, inactive and
// maximized. The frame's own drawing is used rather than a grab of the
// screen, because an X server without a compositor shows the transparent
// parts of the frame as black. Runs on a virtual X server:
//   xvfb-run -a -s "-screen 0 1280x1024x24" voskmere-frame-screenshot out 1
// It also prints whether the dialog's field held the keyboard focus.
#include <glog/logging.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTextCodec>
#include <QVBoxLayout>
#include <cstdio>

#include "BigWidgets/QuorelleStyles.h"
#include "Settings.h"
#include "framelesswindow.h"
#include "i18n.h"
#include "preparedialogwindow.h"
#include "qdialogbuttonbox2.h"
#include "qdialogex.h"

namespace {

const char* const kThemeNames[] = {"system", "dark", "light", "flat-dark"};
const int kDesktopMargin = 20;

void settle() {
    for (int pass = 0; pass < 20; ++pass) QCoreApplication::processEvents();
}

bool saveFrame(QWidget* frame, const QString& path) {
    settle();
    const QPixmap drawn = frame->grab();
    QPixmap desktop(drawn.size() + QSize(2 * kDesktopMargin, 2 * kDesktopMargin));
    desktop.fill(QColor(0x7a, 0x85, 0x90));
    QPainter painter(&desktop);
    painter.drawPixmap(kDesktopMargin, kDesktopMargin, drawn);
    painter.end();
    return desktop.save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::FATAL;
    for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity) google::SetLogDestination(severity, "");

    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTDIR THEME(0-3)\n", argv[0]);
        return 2;
    }
    const int theme = QString(argv[2]).toInt();
    if (theme < 0 || theme > 3) {
        std::fprintf(stderr, "theme must be 0 to 3\n");
        return 2;
    }
    Settings::instance().setValue(kSettingTheme, std::to_string(theme));
    Settings::instance().setValue(kSettingCustomTitle, "1");

    QApplication app(argc, argv);
    app.setStyleSheet(buildAppStyleSheet());
    if (QTextCodec* codec = QTextCodec::codecForName("UTF8")) QTextCodec::setCodecForLocale(codec);
    initI18n();

    QDialogEx dialog;
    dialog.setWindowTitle(QStringLiteral("Form title"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Types to encrypt:"), &dialog));
    auto* field = new QLineEdit(&dialog);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox2(&dialog);
    buttons->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    dialog.resize(420, 160);
    prepareDialogWindow(&dialog, QStringLiteral("Filter"));
    auto* frame = qobject_cast<FramelessWindow*>(dialog.window());
    if (!frame) return 1;
    settle();
    std::printf("focus on the field: %s\n", QApplication::focusWidget() == field ? "yes" : "no");
    std::printf("active window is the frame: %s\n", QApplication::activeWindow() == frame ? "yes" : "no");

    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString stem = QStringLiteral("frame-%1-").arg(kThemeNames[theme]);
    bool saved = saveFrame(frame, out.filePath(stem + "active.png"));
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    saved = saveFrame(frame, out.filePath(stem + "inactive.png")) && saved;
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);

    QWidget* bar = frame->findChild<QWidget*>(QStringLiteral("windowTitlebar"));
    const QPoint middle(bar->width() / 2, bar->height() / 2);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, middle, bar->mapToGlobal(middle), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &doubleClick);
    saved = saveFrame(frame, out.filePath(stem + "maximized.png")) && saved;
    return saved ? 0 : 1;
}
