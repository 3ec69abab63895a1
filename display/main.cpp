#include <glog/logging.h>

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QIcon>
#include <QStringList>
#include <QTextCodec>
#include <string>

#include "BigWidgets/QuorelleStyles.h"
#include "LogText.h"
#include "Logging.h"
#include "ProcessExit.h"
#include "UIManager.h"
#include "commandroutines.h"
#include "i18n.h"

namespace {

constexpr int kNoCommand = -1;
// "unlock" runs only with something after it on the command line: the
// program's name, "unlock" and at least one more argument of any kind.
constexpr int kUnlockArgumentCount = 3;

// "encrypt" and "decrypt": the type decides between the local password flow
// and the remote flow. Without a type the command line is not one that the
// main tool writes; it is treated like a word that names no command.
int runCryptCommand(const QStringList& words, const QString& remoteTitle, bool logType, const std::string& clientId) {
    if (words.size() < 2) {
        LOG(INFO) << "main" << " no type for:" << printableForLog(words.first().toStdString());
        showAboutDialog();
        return 0;
    }
    const QString& type = words.at(1);
    if (logType) LOG(INFO) << "type:" << printableForLog(type.toStdString());
    if (type == QLatin1String("local")) {
        showCryptDlg(clientId);
        return 0;
    }
    const QString folder = words.size() >= 3 ? words.at(2) : QString();
    if (logType) LOG(INFO) << "main" << " showCryptDlgRemote." << printableForLog(folder.toStdString());
    showCryptDlgRemote(remoteTitle, folder);
    return 0;
}

int runCommand(const QStringList& words, int argumentCount, const std::string& clientId) {
    const QString& command = words.first();
    if (command == QLatin1String("encrypt")) {
        return runCryptCommand(words, QObject::tr("Remote Encrypt"), true, clientId);
    }
    if (command == QLatin1String("decrypt")) {
        return runCryptCommand(words, QObject::tr("Remote Decrypt"), false, clientId);
    }
    if (command == QLatin1String("unlock")) {
        if (argumentCount >= kUnlockArgumentCount) showUnlockDialog(clientId);
        return 0;
    }
    if (command == QLatin1String("initcrypt")) {
        showRichIndicator(QObject::tr("Init Crypt"), false, false);
        return 0;
    }
    if (command == QLatin1String("config")) return showConfigDialog();
    if (command == QLatin1String("removecrypt")) {
        showRemoveCryptDlg();
        return 0;
    }
    showAboutDialog();
    return 0;
}

// The program draws nothing with OpenGL, yet Qt's X11 integration loads the
// GL driver at start-up (Mesa's on most desktops): tens of milliseconds
// before the first window, and a driver unloaded at exit where leak checkers
// cannot follow it. A user who names an integration keeps it. Runs before
// the application object exists, so no other thread reads the environment.
void leaveOpenGLUnloaded() {
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before the application object, whose X connection starts a thread.
    leaveOpenGLUnloaded();
    prepareLoggingEnvironment();
    // Takes its own options out of argc and argv: the "unlock" rule counts
    // what is left.
    QApplication app(argc, argv);
    // Stands in for the program's Windows icon group on this platform.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/icons/voskmere.ico")));
    initLogging(true, "VoskmereDisplay");
    app.setStyleSheet(buildAppStyleSheet());
    if (QTextCodec* utf8 = QTextCodec::codecForName("UTF8")) QTextCodec::setCodecForLocale(utf8);
    initI18n();

    std::string localChannel = UIManager::displayChannelName();
    std::string remoteChannel = UIManager::voskChannelName();

    QCommandLineParser parser;
    const QCommandLineOption localOption(QStringList{QStringLiteral("c"), QStringLiteral("channelNameLocal")},
                                         QStringLiteral("local channel name."), QString::fromStdString(localChannel));
    const QCommandLineOption remoteOption(QStringList{QStringLiteral("C"), QStringLiteral("ChannelNameRemote")},
                                          QStringLiteral("remote channel name."),
                                          QString::fromStdString(remoteChannel));
    parser.addOptions({localOption, remoteOption});
    // On an error: the parser's text on standard error and exit code 1.
    parser.process(app);

    const QStringList words = parser.positionalArguments();
    LOG(INFO) << "params: " << printableForLog(words.join(QLatin1Char(' ')).toStdString());
    if (words.isEmpty()) {
        showAboutDialog();
        return kNoCommand;
    }

    const bool localSet = parser.isSet(localOption);
    const bool remoteSet = parser.isSet(remoteOption);
    if (localSet) localChannel = parser.value(localOption).toStdString();
    if (remoteSet) remoteChannel = parser.value(remoteOption).toStdString();
    if (localSet || remoteSet) {
        UIManager& manager = UIManager::instance();
        manager.setEnabled(true);
        manager.setIsVoskmere(false);
        // Returns once the main tool has connected and "done" is sent, or
        // at once, having said why, when the pipe cannot be served: no main
        // tool could ever connect, so the program ends rather than wait.
        constexpr int kPipeNotServed = 2;
        if (!manager.init(std::string(), MessageHandler(), localChannel, remoteChannel)) exitProcess(kPipeNotServed);
    }

    const std::string command = words.first().toStdString();
    LOG(INFO) << "main" << " cmd:" << printableForLog(command);
    LOG(INFO) << "main" << " cmd check finish:" << printableForLog(command);
    return runCommand(words, argc, localChannel);
}
