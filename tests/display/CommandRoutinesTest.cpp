// The command routines in one process with the main tool's end of the link:
// what the main tool sees of the order of the display's messages, and of the
// handler that a routine leaves behind, in the places where two threads
// meet and an end-to-end run could only hit them by chance.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "DialogTestSupport.h"
#include "IpcChannelJson.h"
#include "LogCapture.h"
#include "MessageInbox.h"
#include "ModalAnswerer.h"
#include "NoDestructor.h"
#include "ProcessExit.h"
#include "QtTestMain.h"
#include "Settings.h"
#include "UIManager.h"
#include "commandroutines.h"
#include "passwdinputdlg.h"
#include "remotefolderencryptfiletypefilterdialog.h"
#include "richindicatordlg.h"

using nlohmann::json;
using voskmere::test::LogCapture;
using voskmere::test::MessageInbox;
using voskmere::test::ModalAnswerer;
using Clock = std::chrono::steady_clock;

namespace {

const char kToolPipe[] = R"(\\.\pipe\routines-tool)";
const char kDisplayPipe[] = R"(\\.\pipe\routines-display)";

struct Received {
    std::string type;
    Clock::time_point at;
};

// The main tool's end: serves its pipe and sends "CONNECT" to the display's
// pipe until the display serves it. Like the UI manager's link it lives
// until the process ends.
struct MainToolEnd {
    MessageInbox<Received> inbox;
    IpcChannelJson channel{"tool", kToolPipe, 2, kDisplayPipe, 1, false, 50};

    MainToolEnd() {
        channel.setHandler([this](const json* request, json*) {
            inbox.push({request->at("message_type").get<std::string>(), Clock::now()});
        });
    }
};

MainToolEnd& mainToolEnd() {
    static NoDestructor<MainToolEnd> end;
    return *end;
}

// A handler that holds the UI manager's handler lock: it keeps the message
// "hold" until released, as a slow handler of an earlier phase would.
class HoldingHandler {
public:
    void operator()(const json* request, json*) {
        if (request->at("message_type") != "hold") return;
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

// Ends whatever modal window comes up: the filter with Ok, anything else
// as its close button would.
void endModal(QWidget* modal) {
    if (qobject_cast<RemoteFolderEncryptFiletypeFilterDialog*>(modal)) {
        modal->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    } else {
        modal->close();
    }
}

}  // namespace

class CommandRoutinesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void ackWaitsUntilTheProgressHandlerIsRegistered();
    void noHandlerOutlivesItsRoutine_data();
    void noHandlerOutlivesItsRoutine();
    void ackFollowsTheFilterOnlyAfterItsPause();
    void progressWindowWaitsForTheUsersOkAtItsEnd();
    void passwordDialogHasTheTitleReceivedSoFar();

private:
    // The next message of `type` at or after `from`, as the main tool got it.
    std::optional<Received> waitForType(const std::string& type, std::size_t from = 0,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Once this returns, every message that the main tool sent before has
    // been dispatched by the display: the channel answers "CONNECT" itself,
    // on the same connection, in order.
    void waitUntilDispatched();

    IpcChannelJson* tool = &mainToolEnd().channel;
    MessageInbox<Received>& inbox = mainToolEnd().inbox;
};

void CommandRoutinesTest::initTestCase() {
    UIManager& manager = UIManager::instance();
    manager.setEnabled(true);
    manager.setIsVoskmere(false);
    QVERIFY(manager.init(std::string(), MessageHandler(), kDisplayPipe, kToolPipe));
    QVERIFY(waitForType("done"));
}

std::optional<Received> CommandRoutinesTest::waitForType(const std::string& type, std::size_t from,
                                                         std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (std::size_t i = from;; ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const std::optional<Received> message = inbox.at(i, std::max(left, std::chrono::milliseconds(0)));
        if (!message) return std::nullopt;
        if (message->type == type) return message;
    }
}

void CommandRoutinesTest::waitUntilDispatched() {
    QVERIFY(tool->sendConnect());
}

// While a handler of the earlier phase still runs, the progress window's
// handler cannot be registered yet; an "ack" sent meanwhile would let the
// main tool send progress that no handler of the window receives.
void CommandRoutinesTest::ackWaitsUntilTheProgressHandlerIsRegistered() {
    HoldingHandler holding;
    UIManager::instance().setHandler([&holding](const json* request, json* response) { holding(request, response); });
    QVERIFY(tool->sendType("hold"));
    QVERIFY(holding.waitEntered());

    const std::size_t from = inbox.size();
    std::promise<bool> ackWhileHeld;
    std::thread mainTool([&] {
        // An "ack" would come at once; none may come while the handler runs.
        ackWhileHeld.set_value(waitForType("ack", from, std::chrono::milliseconds(300)).has_value());
        holding.release();
    });
    ModalAnswerer answerer(endModal);
    showRichIndicator(QStringLiteral("Progress"), false, false);
    mainTool.join();

    QVERIFY2(!ackWhileHeld.get_future().get(), "ack sent before the progress handler was registered");
    QVERIFY(waitForType("ack", from));
}

void CommandRoutinesTest::noHandlerOutlivesItsRoutine_data() {
    QTest::addColumn<QString>("routine");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("handlerLine");

    QTest::newRow("progress window") << "progress" << R"({"message_type":"ind","string":"late","pos":1,"total_len":2})"
                                     << "RichIndicator recv:";
    QTest::newRow("password dialog, cancelled") << "password" << R"({"message_type":"title","text":"late"})"
                                                << "showCryptDlg recv:";
}

// A message that comes after the routine has ended must meet no handler: the
// routine's window or title cell is gone by then.
void CommandRoutinesTest::noHandlerOutlivesItsRoutine() {
    QFETCH(QString, routine);
    QFETCH(QString, message);
    QFETCH(QString, handlerLine);

    {
        ModalAnswerer answerer(endModal);
        if (routine == "progress") {
            showRichIndicator(QStringLiteral("Progress"), false, false);
        } else {
            showCryptDlg(kDisplayPipe);
        }
    }
    LogCapture log;
    json late = json::parse(message.toStdString());
    QVERIFY(tool->send(late));
    waitUntilDispatched();
    QVERIFY2(!log.containsSubstring(handlerLine.toStdString()), qPrintable(handlerLine));
}

// The main tool takes in the filter before the progress window's "ack": the
// display pauses in between.
void CommandRoutinesTest::ackFollowsTheFilterOnlyAfterItsPause() {
    const std::size_t from = inbox.size();
    Clock::time_point accepted;
    ModalAnswerer answerer([&](QWidget* modal) {
        if (qobject_cast<RemoteFolderEncryptFiletypeFilterDialog*>(modal)) accepted = Clock::now();
        endModal(modal);
    });
    showCryptDlgRemote(QStringLiteral("Remote Encrypt"), QStringLiteral("/work/repository"));

    const std::optional<Received> filter = waitForType("crypt_file_filter", from);
    const std::optional<Received> ack = waitForType("ack", from);
    QVERIFY(filter && ack);
    QVERIFY(filter->at <= ack->at);
    // The ack cannot be sent before the pause has passed, however late it
    // arrives; without the pause it comes within a few milliseconds.
    const auto afterOk = std::chrono::duration_cast<std::chrono::milliseconds>(ack->at - accepted);
    QVERIFY2(afterOk >= std::chrono::milliseconds(100), qPrintable(QString::number(afterOk.count())));
}

// At its end the progress window offers Ok and stays until the user answers:
// it does not close by itself.
void CommandRoutinesTest::progressWindowWaitsForTheUsersOkAtItsEnd() {
    const std::size_t from = inbox.size();
    std::thread mainTool([&] {
        if (!waitForType("ack", from)) return;
        json last{{"message_type", "ind"}, {"string", "done"}, {"pos", 1}, {"total_len", 1}};
        tool->send(last);
    });
    bool okOffered = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* window = qobject_cast<RichIndicatorDlg*>(QApplication::activeModalWidget());
        QPushButton* ok = window ? window->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)
                                 : nullptr;
        if (ok && ok->isVisible()) {
            okOffered = true;
            ok->click();
        }
    });
    user.start(5);
    showRichIndicator(QStringLiteral("Progress"), false, false);
    mainTool.join();
    QVERIFY(okOffered);
}

// Framed, the password dialog's title bar shows the title cell as it was when
// the dialog was prepared: empty, as no "title" has come.
void CommandRoutinesTest::passwordDialogHasTheTitleReceivedSoFar() {
    Settings& settings = Settings::instance();
    settings.setValue("SCustomTitle", "1");
    QString shownTitle = QStringLiteral("(no frame)");
    // Framed, the dialog is a child of its frame and no modal window of its
    // own: it is looked for among the widgets.
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* dialog = qobject_cast<PasswdInputDlg*>(widget);
            if (!dialog || !dialog->isVisible()) continue;
            if (auto* title = dialog->window()->findChild<QLabel*>("titleText")) shownTitle = title->text();
            dialog->reject();
        }
    });
    user.start(5);
    showCryptDlg(kDisplayPipe);
    settings.setValue("SCustomTitle", "0");
    QCOMPARE(shownTitle, QString(""));
}

// Each test function takes a second or two at most. One that waits for ever
// (a routine stuck in setHandler for a call that has long ended) is given up
// after this, with the stacks of its threads, instead of after Qt's five
// minutes.
constexpr char kFunctionTimeoutMs[] = "15000";

// As VOSKMERE_QTEST_MAIN, but the process ends as the display program does:
// the link's reader threads outlive main, so no static destructor may run
// under them (glog's among them).
int main(int argc, char** argv) {
    static voskmere::test::TempFolder settingsFolder;
    setenv("XDG_CONFIG_HOME", settingsFolder.path().c_str(), 1);
    setenv("QTEST_FUNCTION_TIMEOUT", kFunctionTimeoutMs, 0);
    voskmere::test::initTestLogging(argv[0]);
    QApplication app(argc, argv);
    CommandRoutinesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    exitProcess(QTest::qExec(&test, argc, argv));
}
#include "CommandRoutinesTest.moc"
