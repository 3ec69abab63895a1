#include <glog/logging.h>

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QIcon>
#include <QList>
#include <QStringList>
#include <QTextCodec>
#include <string>
#include <vector>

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

// The positional words of the command line: as the toolkit decoded them, for
// the program, and as the command line held them, for the log, where words
// that differ only in bytes that are not UTF-8 must not read the same.
struct Words {
    QStringList text;
    std::vector<std::string> bytes;
};

// The toolkit decodes each argument from the locale's encoding, and every
// byte that is not UTF-8 becomes U+FFFD there. Read a second time, one
// character per byte, the arguments fall apart the same way, since the
// option names and "-", "--" and "=" are ASCII; each word then comes back
// to its bytes. `argc` and `argv` without the toolkit's own options, as the
// application object leaves them.
std::vector<std::string> wordBytes(const QList<QCommandLineOption>& options, int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLatin1(argv[i]);
    QCommandLineParser parser;
    parser.addOptions(options);
    parser.parse(arguments);
    std::vector<std::string> bytes;
    for (const QString& word : parser.positionalArguments()) bytes.push_back(word.toLatin1().toStdString());
    return bytes;
}

std::string joinedBytes(const std::vector<std::string>& words) {
    std::string joined;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += words[i];
    }
    return joined;
}

// "encrypt" and "decrypt": the type decides between the local password flow
// and the remote flow. Without a type the command line is not one that the
// main tool writes; it is treated like a word that names no command.
int runCryptCommand(const Words& words, const QString& remoteTitle, bool logType, const std::string& clientId) {
    if (words.text.size() < 2) {
        LOG(INFO) << "main" << " no type for:" << printableForLog(words.bytes.front());
        showAboutDialog();
        return 0;
    }
    const QString& type = words.text.at(1);
    if (logType) LOG(INFO) << "type:" << printableForLog(words.bytes.at(1));
    if (type == QLatin1String("local")) {
        showCryptDlg(clientId);
        return 0;
    }
    const QString folder = words.text.value(2);
    const std::string folderBytes = words.text.size() >= 3 ? words.bytes.at(2) : std::string();
    if (logType) LOG(INFO) << "main" << " showCryptDlgRemote." << printableForLog(folderBytes);
    showCryptDlgRemote(remoteTitle, folder);
    return 0;
}

int runCommand(const Words& words, int argumentCount, const std::string& clientId) {
    const QString& command = words.text.first();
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
// cannot follow it. A user who names an integration keeps it, and the
// updater, which may draw with OpenGL, starts from the environment as the
// user left it (startUpdater). Runs before the application object exists, so
// no other thread reads the environment.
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
    const QList<QCommandLineOption> options{localOption, remoteOption};
    parser.addOptions(options);
    // On an error: the parser's text on standard error and exit code 1.
    parser.process(app);

    const Words words{parser.positionalArguments(), wordBytes(options, argc, argv)};
    LOG(INFO) << "params: " << printableForLog(joinedBytes(words.bytes));
    if (words.text.isEmpty()) {
        showAboutDialog();
        exitProcess(kNoCommand);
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

    const std::string command = printableForLog(words.bytes.front());
    LOG(INFO) << "main" << " cmd:" << command;
    LOG(INFO) << "main" << " cmd check finish:" << command;
    // A command that returns ends the way "exit" ends the process: the end is
    // claimed and bounded before the settings are saved, and no static
    // destructor runs while the pipe readers still dispatch and log.
    exitProcess(runCommand(words, argc, localChannel));
}
