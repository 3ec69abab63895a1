#include "UIManager.h"

#include <glog/logging.h>

#include <chrono>
#include <thread>
#include <utility>

#include "IpcChannelJson.h"
#include "LogText.h"
#include "NoDestructor.h"
#include "PipePaths.h"
#include "ProcessExit.h"
#include "ProcessRunner.h"
#include "UILink.h"
#include "UIProctol.h"
#include "Uuid.h"

namespace {

using nlohmann::json;

// Server and client modes of the two ends.
constexpr int32_t kDisplayServerMode = 1;
constexpr int32_t kDisplayClientMode = 2;  // lazy: connects at its first send
constexpr int32_t kMainToolServerMode = 2;
constexpr int32_t kMainToolClientMode = 1;  // eager: sends "CONNECT" itself

constexpr std::chrono::milliseconds kConnectPoll{10};
constexpr std::chrono::milliseconds kFlagPoll{20};
constexpr int32_t kNoLimit = -1;

const char* oneOrZero(bool value) { return value ? "1" : "0"; }

// The dispatcher's qualified name, "<enclosing function>::<lambda>::operator
// ()", so that its exit line begins with "UIManager::init::" whatever the
// compiler: from the function-name macro inside the lambda, g++ gives the
// enclosing function with its parameter list, clang also with its return
// type; only the qualified name of the enclosing function is kept.
std::string dispatcherFunctionName(const char* prettyFunction) {
    std::string enclosing(prettyFunction);
    enclosing = enclosing.substr(0, enclosing.find('('));
    const size_t blank = enclosing.rfind(' ');
    if (blank != std::string::npos) enclosing.erase(0, blank + 1);
    return enclosing + "::<lambda>::operator ()";
}

}  // namespace

struct UIManager::Registered {
    explicit Registered(MessageHandler call) : call(std::move(call)) {}

    const MessageHandler call;
    int running = 0;  // under handlerMutex
};

UIManager& UIManager::instance() {
    static NoDestructor<UIManager> manager;
    return *manager;
}

UIManager::UIManager() = default;

UIManager::~UIManager() = default;

void UIManager::setEnabled(bool value) { enabled = value; }

void UIManager::setIsVoskmere(bool value) { isVoskmere = value; }

const std::string& UIManager::displayChannelName() {
    static const NoDestructor<std::string> name("channelNameDisplay");
    return *name;
}

const std::string& UIManager::voskChannelName() {
    static const NoDestructor<std::string> name("channelNameVosk");
    return *name;
}

std::string UIManager::displayCommandLine(const std::string& command, const std::string& localPipe,
                                          const std::string& remotePipe) {
    return "VoskmereDisplay " + command + " -C " + localPipe + " -c " + remotePipe;
}

bool UIManager::init(const std::string& command, MessageHandler initialHandler, std::string localPipe,
                     std::string remotePipe) {
    // A second init would build a second channel on the same pipe names and
    // release the link that the first one's readers are routing through.
    if (!enabled || initClaimed.exchange(true)) return false;

    int32_t serverMode = kDisplayServerMode;
    int32_t clientMode = kDisplayClientMode;
    if (isVoskmere) {
        const std::string identifier = makeUuid();
        localPipe = pipePath(identifier, "_local");
        remotePipe = pipePath(identifier, "_remote");
        serverMode = kMainToolServerMode;
        clientMode = kMainToolClientMode;
    }
    LOG(INFO) << "UIManager init: local:" << printableForLog(localPipe) << " remote:" << printableForLog(remotePipe);
    if (initialHandler) {
        auto registered = std::make_shared<Registered>(std::move(initialHandler));
        std::lock_guard<std::mutex> lock(handlerMutex);
        handler = std::move(registered);
    }

    link = std::make_shared<UILink>(localPipe, serverMode, remotePipe, clientMode);
    if (!link->channel()->serving()) {
        giveUpLink(localPipe);
        return false;
    }
    proctol = std::make_shared<UIProctol>();
    link->setProctol(proctol);
    proctol->setHandler([this](const json* request, json* response) {
        dispatch(request, response, __PRETTY_FUNCTION__);
    });

    if (isVoskmere) {
        initMainToolEnd(command, localPipe, remotePipe);
    } else {
        initDisplayEnd();
    }
    return true;
}

// Nobody can ever reach a pipe that this end cannot serve: the display
// would wait for a "CONNECT" for ever, and the main tool for a "done" from
// a display that can never send it. The line names the pipe and what keeps
// it from being served; the link goes with its threads (an eager channel's
// reconnect timer included), and the registered handler with it.
void UIManager::giveUpLink(const std::string& localPipe) {
    LOG(ERROR) << "UIManager : cannot serve the pipe " << printableForLog(localPipe) << ": "
               << printableForLog(link->channel()->serverFailure());
    link.reset();
    std::shared_ptr<Registered> released;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        released = std::move(handler);
    }
}

void UIManager::initMainToolEnd(const std::string& command, const std::string& localPipe,
                                const std::string& remotePipe) {
    const bool started = runProcessDetached(displayCommandLine(command, localPipe, remotePipe), std::string(),
                                            nullptr, [](int32_t) {
        // The end's deadline runs before the line: see dispatch().
        exitProcess(0, [] { LOG(INFO) << "UIManager : VoskmereDisplay.exe exit!!!!!!!!!!!!"; });
    });
    LOG(INFO) << "UIManager : wait for finished................" << oneOrZero(started);
    // Without a limit: a display program that cannot be started leaves no
    // "done" to wait for, and the runner has logged why.
    waitFor(&done, kNoLimit);
    LOG(INFO) << "UIManager : wait for finished ok.................";
}

void UIManager::initDisplayEnd() {
    LOG(INFO) << "UIManager : wait for vosk connectting...";
    // Without a limit: the user interface shows nothing until the main tool
    // has connected, however long it takes to start.
    IpcChannelJson* channel = link->channel();
    while (!channel->peerConnected()) std::this_thread::sleep_for(kConnectPoll);
    LOG(INFO) << "UIManager : vosk connected.";
    sendDone();
}

// On a reader thread of the link's pipe server.
void UIManager::dispatch(const json* request, json* response, const char* dispatcherName) {
    // The channel has made sure that "message_type" is a string.
    const std::string& type = request->at("message_type").get_ref<const std::string&>();
    const auto logDispatched = [&] {
        LOG(INFO) << "UIManager::init. isVoskmere:" << oneOrZero(isVoskmere) << " type:" << printableForLog(type);
    };
    if (type == "exit") {
        // The end begins before its lines are logged: a thread stuck inside
        // glog (writing to a standard error nobody reads) would hold them,
        // and the process with them, for ever; the end bounds them.
        exitProcess(0, [&] {
            logDispatched();
            LOG(INFO) << dispatcherFunctionName(dispatcherName) << "exit..........";
        });
    }
    logDispatched();
    if (type == "done") {
        done.store(true);
        return;
    }
    std::shared_ptr<Registered> current;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        if (!handler) return;
        current = handler;
        ++current->running;
    }
    // Counted out also when the handler throws (a field of the wrong type).
    struct CallEnd {
        UIManager& manager;
        Registered& registered;
        ~CallEnd() {
            bool last;
            {
                std::lock_guard<std::mutex> lock(manager.handlerMutex);
                last = --registered.running == 0;
            }
            if (last) manager.callEnded.notify_all();
        }
    } callEnd{*this, *current};
    current->call(request, response);
}

void UIManager::setHandler(MessageHandler newHandler) {
    auto registered = newHandler ? std::make_shared<Registered>(std::move(newHandler)) : nullptr;
    std::shared_ptr<Registered> replaced;
    {
        std::unique_lock<std::mutex> lock(handlerMutex);
        replaced = std::exchange(handler, std::move(registered));
        if (replaced) callEnded.wait(lock, [&] { return replaced->running == 0; });
    }
    // `replaced` goes here, outside the lock: what it captured may be large.
}

bool UIManager::waitFor(std::atomic<bool>* flag, int32_t ms) {
    if (!enabled) return false;
    return pollFlag(*flag, ms, [] { std::this_thread::sleep_for(kFlagPoll); });
}

bool UIManager::pollFlag(const std::atomic<bool>& flag, int32_t ms, const std::function<void()>& sleepStep) {
    // 64 bits: a limit near the top of int32 must not wrap the count.
    for (int64_t counter = kFlagPoll.count();; counter += kFlagPoll.count()) {
        if (ms != kNoLimit && counter >= ms) break;
        if (flag.load()) break;
        sleepStep();
        if (flag.load()) break;
    }
    return flag.load();
}

IpcChannelJson* UIManager::linkedChannel() const { return enabled && link ? link->channel() : nullptr; }

bool UIManager::sendDone() {
    if (!linkedChannel()) return false;
    LOG(INFO) << "UIManager::sendDone";
    return sendTypeLogged("done", "UIManager : notify vosk ui setup commpleted!");
}

bool UIManager::sendAck() { return sendTypeLogged("ack", "UIManager : send Ack."); }

bool UIManager::sendExit() { return sendTypeLogged("exit", "UIManager : send Exit."); }

bool UIManager::sendTypeLogged(const char* type, const char* writtenLine) {
    IpcChannelJson* channel = linkedChannel();
    if (!channel) return false;
    const bool written = channel->sendType(type);
    LOG(INFO) << (written ? writtenLine : "UIManager : send Error.");
    return written;
}

bool UIManager::sendFileFilter(int32_t opType, const std::string& types) {
    IpcChannelJson* channel = linkedChannel();
    return channel && channel->sendIntText("crypt_file_filter", types, opType);
}

bool UIManager::sendPasswd(const std::string& password) {
    IpcChannelJson* channel = linkedChannel();
    return channel && channel->sendText("set_passwd", password);
}

bool UIManager::sendInfo(const std::string& text, const std::string& text1) {
    IpcChannelJson* channel = linkedChannel();
    return channel && channel->sendText2("info", text, text1);
}

bool UIManager::sendType(const std::string& type) {
    IpcChannelJson* channel = linkedChannel();
    return channel && channel->sendType(type);
}
