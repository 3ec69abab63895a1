// voskmere-dialog-screenshot OUTDIR THEME LANGUAGE [CUSTOMTITLE]: renders the
// About dialog, the settings dialog and the settings dialog with its restart
// notice, with the given "STheme", "SLanguage" and "SCustomTitle" (default 0),
// into OUTDIR/{about,settings,settings-notice}-<theme>-<language>[-framed].png.
// Theme and language are installed once per process, as at start-up, so each
// combination is one run. Meant for a real X server (Xvfb): the notice is
// taken from the screen, where it sits on top of its dialog.
#include <glog/logging.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "BigWidgets/QuorelleStyles.h"
#include "Settings.h"
#include "aboutdialog.h"
#include "extensionconfigdialog.h"
#include "i18n.h"
#include "preparedialogwindow.h"

namespace {

const char* const kThemeNames[] = {"system", "dark", "light", "flat-dark"};
const char* const kLanguageNames[] = {"en", "zh"};

// Lets the window system map and paint what was just shown.
void settle() {
    for (int pass = 0; pass < 10; ++pass) QCoreApplication::processEvents();
}

bool grabWindow(QWidget* dialog, const QString& path) {
    settle();
    return dialog->window()->grab().save(path, "PNG");
}

// The screen area of both windows, so the notice shows over its dialog.
bool grabScreen(const QList<QWidget*>& windows, const QString& path) {
    settle();
    QRect area;
    for (QWidget* window : windows) area |= window->frameGeometry();
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path, "PNG");
}

bool renderAbout(const QString& path) {
    AboutDialog about;
    prepareDialogWindow(&about, QObject::tr("About"));
    about.show();
    const bool saved = grabWindow(&about, path);
    about.window()->close();
    return saved;
}

bool renderSettings(const QString& path, const QString& noticePath) {
    ExtensionConfigDialog settings;
    prepareDialogWindow(&settings, QObject::tr("Config"));
    settings.show();
    bool saved = grabWindow(&settings, path);

    // Choosing the other language raises the notice; it is taken from inside
    // its own modal loop and closed with its Ok button.
    bool noticeSaved = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        poll.stop();
        noticeSaved = grabScreen({settings.window(), box}, noticePath);
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(20);
    auto* language = settings.findChild<QComboBox*>("comboBoxLanguage");
    language->setCurrentIndex(language->currentIndex() == 1 ? 0 : 1);
    settings.reject();
    return saved && noticeSaved;
}

}  // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::FATAL;
    for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity) google::SetLogDestination(severity, "");

    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s OUTDIR THEME(0-3) LANGUAGE(0-1) [CUSTOMTITLE(0-1)]\n", argv[0]);
        return 2;
    }
    const int theme = QString(argv[2]).toInt();
    const int language = QString(argv[3]).toInt();
    const int customTitle = argc == 5 ? QString(argv[4]).toInt() : 0;
    if (theme < 0 || theme > 3 || language < 0 || language > 1 || customTitle < 0 || customTitle > 1) {
        std::fprintf(stderr, "theme must be 0 to 3, language and custom title 0 or 1\n");
        return 2;
    }
    // The store is saved at exit: keep the user's own settings out of it. A
    // static outlives the store's exit save, which is registered later.
    static QTemporaryDir settingsFolder;
    if (!settingsFolder.isValid()) return 1;
    setenv("XDG_CONFIG_HOME", settingsFolder.path().toLocal8Bit().constData(), 1);
    Settings::instance().setValue(kSettingTheme, std::to_string(theme));
    Settings::instance().setValue(kSettingLanguage, std::to_string(language));
    Settings::instance().setValue(kSettingCustomTitle, std::to_string(customTitle));

    QApplication app(argc, argv);
    app.setStyleSheet(buildAppStyleSheet());
    if (QTextCodec* codec = QTextCodec::codecForName("UTF8")) QTextCodec::setCodecForLocale(codec);
    initI18n();

    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString suffix =
        QStringLiteral("-%1-%2%3.png").arg(kThemeNames[theme], kLanguageNames[language], customTitle ? "-framed" : "");
    const bool about = renderAbout(out.filePath("about" + suffix));
    const bool settings = renderSettings(out.filePath("settings" + suffix), out.filePath("settings-notice" + suffix));
    return about && settings ? 0 : 1;
}
