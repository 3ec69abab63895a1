// Plays the display's end of the user-interface link the way the display
// program runs a progress window, for the test of "exit" under load: set up
// as at start-up (application, logging to the log server, style sheet and
// translation from the settings store, UIManager enabled for the display's
// end), then the progress window runs modally while
//   - the registered handler posts every "ind" message to it, as the
//     progress window's handler does, from the pipe reader thread;
//   - a second thread keeps posting records to it without pause;
//   - a timer on the GUI thread keeps writing and reading the settings store.
//
//   uimanager-dialog-end -c <local pipe> -C <remote pipe> --run ID
//
// "SRun" is set to ID before init. Every log line but the window's own is
// echoed as "LOG <text>"; "shown" is printed once the window's event loop
// runs. Standard error goes to standard output, so that the test also sees
// the toolkit's warnings and a sanitizer's report: a crash of the GUI thread
// may not change the exit code when another thread ends the process at the
// same moment. The process is meant to end only through an "exit" message:
// if the window ever closes, it ends with code 3.
#include <QApplication>
#include <QTextCodec>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

#include "BigWidgets/QuorelleStyles.h"
#include "Logging.h"
#include "NoDestructor.h"
#include "Settings.h"
#include "ToolSupport.h"
#include "UIManager.h"
#include "i18n.h"
#include "inddataevent.h"
#include "richindicatordlg.h"

namespace {

using voskmere::tool::say;

// Records posted and not yet applied: the flooding thread keeps the queue
// full without letting it grow without end.
constexpr int kMaxPending = 256;

class FloodedWindow : public RichIndicatorDlg {
public:
    FloodedWindow() : RichIndicatorDlg(true) {}

    void postCounted(int round) {
        ++pending;
        if (round % 2 == 0) {
            postInd(QStringLiteral("flood %1").arg(round), round % 90, 100);
        } else {
            postText(QStringLiteral("flood text %1").arg(round));
        }
    }
    bool full() const { return pending.load() >= kMaxPending; }

protected:
    bool event(QEvent* e) override {
        if (e->type() == kIndDataEventType) --pending;
        return RichIndicatorDlg::event(e);
    }

private:
    std::atomic<int> pending{0};
};

[[noreturn]] void flood(FloodedWindow* window) {
    for (int round = 0;; ++round) {
        while (window->full()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        window->postCounted(round);
    }
}

std::string optionValue(int argc, char** argv, const std::string& option) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (option == argv[i]) return argv[i + 1];
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    voskmere::tool::nameDefaultTimeZone();
    QApplication app(argc, argv);
    initLogging(true, "VoskmereDisplay");
    static NoDestructor<voskmere::tool::EchoSink> echo(
        [](const std::string& line) { return line.rfind("RichIndicatorDlg", 0) == 0; }, nullptr);
    google::AddLogSink(echo.get());
    app.setStyleSheet(buildAppStyleSheet());
    if (QTextCodec* codec = QTextCodec::codecForName("UTF8")) QTextCodec::setCodecForLocale(codec);
    initI18n();

    Settings& store = Settings::instance();
    store.setValue("SRun", optionValue(argc, argv, "--run"));

    UIManager& ui = UIManager::instance();
    ui.setEnabled(true);
    ui.setIsVoskmere(false);
    say(ui.init("", nullptr, optionValue(argc, argv, "-c"), optionValue(argc, argv, "-C")) ? "init:1" : "init:0");

    FloodedWindow window;
    ui.setHandler([&window](const nlohmann::json* request, nlohmann::json*) {
        if (request->value("message_type", "") != "ind") return;
        window.postInd(QString::fromStdString(request->value("text", "")), request->value("pos", 0),
                       request->value("total_len", 100));
    });
    std::thread(flood, &window).detach();

    unsigned long round = 0;
    QTimer busy;
    QObject::connect(&busy, &QTimer::timeout, [&store, &round] {
        store.setValue("SBusy", std::to_string(++round));
        (void)store.getValue(kSettingTheme, "0");
    });
    busy.start(0);
    QTimer::singleShot(0, [] { say("shown"); });
    window.show();
    window.exec();
    return 3;
}
