// voskmere-screenshot OUTDIR THEME LANGUAGE CUSTOMTITLE: renders every dialog
// of the program with the given "STheme" (0-3), "SLanguage" (0-1) and
// "SCustomTitle" (0-1) into OUTDIR/<dialog>-<theme>-<language>[-framed].png.
// Each dialog is prepared as its command routine prepares it, so with
// CUSTOMTITLE 1 the picture shows it inside the frameless frame, laid over a
// desktop colour: an X server without a compositor would show the frame's
// transparent parts as black, so the frame's own drawing is composed here
// rather than taken from the screen. Message boxes are shown as the program
// shows them, in a window of their own. Theme and language are installed
// once per process, as at start-up, so each combination is one run. Meant for
// a virtual X server:
//   xvfb-run -a -s "-screen 0 1280x1024x24" voskmere-screenshot out 1 0 1
#include <glog/logging.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "BigWidgets/QuorelleStyles.h"
#include "Settings.h"
#include "aboutdialog.h"
#include "extensionconfigdialog.h"
#include "i18n.h"
#include "passwdinputdlg.h"
#include "preparedialogwindow.h"
#include "remotefolderencryptfiletypefilterdialog.h"
#include "removecryptdlg.h"
#include "richindicatordlg.h"
#include "unlockdlg.h"

namespace {

const char* const kThemeNames[] = {"system", "dark", "light", "flat-dark"};
const char* const kLanguageNames[] = {"en", "zh"};
const QColor kDesktop(0x7a, 0x85, 0x90);
const int kDesktopMargin = 20;

// Lets the window system map and paint what was just shown.
void settle() {
    for (int pass = 0; pass < 20; ++pass) QCoreApplication::processEvents();
}

// The windows' own drawings at their places on a desktop colour, so the
// frame's shadow and rounded corners and a message box over its dialog show.
QPixmap composeOnDesktop(const std::vector<QWidget*>& windows) {
    QRect area;
    for (QWidget* window : windows) area |= window->geometry();
    area.adjust(-kDesktopMargin, -kDesktopMargin, kDesktopMargin, kDesktopMargin);
    QPixmap desktop(area.size());
    desktop.fill(kDesktop);
    QPainter painter(&desktop);
    for (QWidget* window : windows) painter.drawPixmap(window->geometry().topLeft() - area.topLeft(), window->grab());
    return desktop;
}

class Shooter {
public:
    Shooter(const QDir& out, const QString& suffix, bool framed) : out_(out), suffix_(suffix), framed_(framed) {}

    bool allSaved() const { return allSaved_; }

    // Prepares `dialog` as its command routine does, lets `drive` set it up
    // and saves the picture of its window; `title` is the routine's title.
    void dialog(QDialog& dialog, const QString& name, const QString& title, const std::function<void()>& drive = {}) {
        if (drive) drive();
        prepareDialogWindow(&dialog, title);
        dialog.show();  // as exec() does: the flags set by the preparation hid it
        settle();
        save(name, picture({dialog.window()}));
        closeWindowOf(dialog);
    }

    // The settings dialog with the restart notice on top of it; the notice is
    // taken from inside its own modal loop and closed with its Ok button.
    void settingsNotice(ExtensionConfigDialog& settings, const QString& name) {
        prepareDialogWindow(&settings, QObject::tr("Config"));
        settings.show();
        settle();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            poll.stop();
            settle();
            save(name, composeOnDesktop({settings.window(), box}));
            box->button(QMessageBox::Ok)->click();
        });
        poll.start(20);
        auto* language = settings.findChild<QComboBox*>(QStringLiteral("comboBoxLanguage"));
        language->setCurrentIndex(language->currentIndex() == 1 ? 0 : 1);
        if (poll.isActive()) allSaved_ = false;  // no notice came up
        closeWindowOf(settings);
    }

    // A message box as the program shows it: no parent, its own window.
    void messageBox(const QString& name, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok);
        box.show();
        settle();
        save(name, picture({&box}));
    }

private:
    QPixmap picture(const std::vector<QWidget*>& windows) const {
        return framed_ ? composeOnDesktop(windows) : windows.front()->grab();
    }

    void save(const QString& name, const QPixmap& picture) {
        const QString path = out_.filePath(QStringLiteral("%1-%2.png").arg(name, suffix_));
        if (!picture.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            allSaved_ = false;
        }
    }

    // A frame is never deleted by the program; hiding it keeps the next
    // picture clear of it.
    static void closeWindowOf(QDialog& dialog) {
        QWidget* window = dialog.window();
        dialog.hide();
        if (window != &dialog) window->close();
    }

    QDir out_;
    QString suffix_;
    bool framed_;
    bool allSaved_ = true;
};

void typeInto(QDialog& dialog, const char* field, const QString& text) {
    if (auto* edit = dialog.findChild<QLineEdit*>(field)) edit->setText(text);
}

void shootAll(Shooter& shoot) {
    {
        RichIndicatorDlg progress(false);
        progress.postIndId(2, 42, 100);
        shoot.dialog(progress, "progress-unfinished", QObject::tr("Remote Encrypt"));
    }
    {
        RichIndicatorDlg progress(false);
        progress.postIndId(0, 100, 100);
        shoot.dialog(progress, "progress-finished", QObject::tr("Remote Encrypt"));
    }
    {
        PasswdInputDlg passwd;
        shoot.dialog(passwd, "passwd", QObject::tr("Init Crypt"), [&] { typeInto(passwd, "lineEdit", "secret"); });
    }
    {
        RemoveCryptDlg remove;
        shoot.dialog(remove, "removecrypt", QObject::tr("Remove Crypt Configuration"));
    }
    {
        UnlockDlg unlock;  // empty, so its placeholder shows
        shoot.dialog(unlock, "unlock", QObject::tr("Unlock!"));
    }
    {
        RemoteFolderEncryptFiletypeFilterDialog filter;
        shoot.dialog(filter, "filter", QObject::tr("Filter"), [&] {
            if (auto* contains = filter.findChild<QRadioButton*>("contains")) contains->setChecked(true);
            typeInto(filter, "fileTypes", "*.c;*.h");
        });
    }
    {
        AboutDialog about;
        shoot.dialog(about, "about", QObject::tr("About"));
    }
    {
        ExtensionConfigDialog settings;
        shoot.dialog(settings, "settings", QObject::tr("Config"));
    }
    {
        ExtensionConfigDialog settings;
        shoot.settingsNotice(settings, "settings-notice");
    }
    shoot.messageBox("unlock-ok", QObject::tr("Unlock!"), QObject::tr("Unlock OK!"));
}

int readArgument(const char* text, int last) {
    bool ok = false;
    const int value = QString(text).toInt(&ok);
    return ok && value >= 0 && value <= last ? value : -1;
}

}  // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::FATAL;
    for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity) google::SetLogDestination(severity, "");

    const int theme = argc == 5 ? readArgument(argv[2], 3) : -1;
    const int language = argc == 5 ? readArgument(argv[3], 1) : -1;
    const int customTitle = argc == 5 ? readArgument(argv[4], 1) : -1;
    if (theme < 0 || language < 0 || customTitle < 0) {
        std::fprintf(stderr, "usage: %s OUTDIR THEME(0-3) LANGUAGE(0-1) CUSTOMTITLE(0-1)\n", argv[0]);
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

    const QString suffix =
        QStringLiteral("%1-%2%3").arg(kThemeNames[theme], kLanguageNames[language], customTitle ? "-framed" : "");
    Shooter shoot(QDir(QString::fromLocal8Bit(argv[1])), suffix, customTitle != 0);
    shootAll(shoot);
    return shoot.allSaved() ? 0 : 1;
}
