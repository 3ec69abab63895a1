// voskmere-frame-screenshot OUTDIR THEME: shows a small form dialog inside the
// custom window frame with the given "STheme" on a grey desktop and saves the
// whole screen, so that the frame's shadow and corners show, into
// OUTDIR/frame-<theme>-<state>.png for the states active, inactive and
// maximized. Meant for a virtual X server:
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
#include <QPixmap>
#include <QScreen>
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

void settle() {
    for (int pass = 0; pass < 20; ++pass) QCoreApplication::processEvents();
}

bool grabScreen(const QString& path) {
    settle();
    return QGuiApplication::primaryScreen()->grabWindow(0).save(path, "PNG");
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

    // A desktop of its own colour, so that the shadow and the rounded corners
    // show against something.
    QWidget desktop;
    desktop.setStyleSheet(QStringLiteral("background-color:#7a8590;"));
    desktop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    desktop.setWindowFlags(Qt::FramelessWindowHint);
    desktop.show();
    settle();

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
    bool saved = grabScreen(out.filePath(stem + "active.png"));
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    saved = grabScreen(out.filePath(stem + "inactive.png")) && saved;
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);

    QWidget* bar = frame->findChild<QWidget*>(QStringLiteral("windowTitlebar"));
    const QPoint middle(bar->width() / 2, bar->height() / 2);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, middle, bar->mapToGlobal(middle), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &doubleClick);
    saved = grabScreen(out.filePath(stem + "maximized.png")) && saved;
    frame->grab().save(out.filePath(stem + "maximized-widget.png"), "PNG");
    return saved ? 0 : 1;
}
