#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "MessageHandler.h"

class IpcChannelJson;
class UILink;
class UIProctol;

template <typename T>
class NoDestructor;

// The process's end of the user-interface link between the main tool and
// the display program, and the dispatcher of every message that arrives on
// it. One instance per process, never destroyed: a reader thread that is
// still dispatching while the process ends meets only live objects.
class UIManager {
public:
    static UIManager& instance();

    // Both are set before init and not changed afterwards.
    void setEnabled(bool enabled);
    // true: the main tool's end (the initial setting); false: the display's.
    void setIsVoskmere(bool isVoskmere);

    // "channelNameDisplay" and "channelNameVosk": the display's default pipe
    // option values, plain names, not pipe paths.
    static const std::string& displayChannelName();
    static const std::string& voskChannelName();

    // Sets up this process's end of the link and returns once it is up,
    // without a time limit: on the display's end after the main tool's
    // "CONNECT" has arrived and "done" has been sent; on the main tool's end
    // after the display program, started with `command`, has sent "done".
    // False, with nothing done and the handler released, while not enabled
    // and on every call after the first one that was enabled. False too,
    // at once and with an ERROR line that names the pipe and the reason,
    // when this end cannot serve its pipe: then no link stays up, and the
    // main tool's end starts no display program.
    bool init(const std::string& command, MessageHandler handler, std::string localPipe, std::string remotePipe);

    // An empty handler removes it. From the moment it is called, messages
    // go to the new handler; it returns once no call of the replaced one is
    // running any more, so whatever that one refers to may then go. A call
    // still running must therefore not wait for the thread that calls this
    // (a handler that waits for a window stops waiting when the window
    // ends). A handler must not call this.
    void setHandler(MessageHandler handler);

    // Polls the flag every 20 ms; ms -1 waits without limit. False at once
    // while not enabled.
    bool waitFor(std::atomic<bool>* flag, int32_t ms);

    // Each returns whether the message was written; false, without a log
    // line, while not enabled or before init.
    bool sendAck();
    bool sendExit();
    bool sendFileFilter(int32_t opType, const std::string& types);
    bool sendPasswd(const std::string& password);
    bool sendInfo(const std::string& text, const std::string& text1);
    bool sendType(const std::string& type);

    // The command line that starts the display program on the main tool's
    // end: the main tool serves localPipe, the display remotePipe.
    static std::string displayCommandLine(const std::string& command, const std::string& localPipe,
                                          const std::string& remotePipe);

    // The polling of waitFor: sleepStep sleeps one 20 ms step; a step is
    // slept only while its count times 20 stays below ms.
    static bool pollFlag(const std::atomic<bool>& flag, int32_t ms, const std::function<void()>& sleepStep);

    UIManager(const UIManager&) = delete;
    UIManager& operator=(const UIManager&) = delete;

private:
    friend class NoDestructor<UIManager>;

    UIManager();
    ~UIManager();

    void giveUpLink(const std::string& localPipe);
    void initDisplayEnd();
    void initMainToolEnd(const std::string& command, const std::string& localPipe, const std::string& remotePipe);
    void dispatch(const nlohmann::json* request, nlohmann::json* response, const char* dispatcherName);
    bool sendDone();
    // The link's channel, or null while not enabled or before init.
    IpcChannelJson* linkedChannel() const;
    // Sends a message of `type` alone and logs `writtenLine`, or the error
    // line when it could not be written.
    bool sendTypeLogged(const char* type, const char* writtenLine);

    bool enabled = false;
    bool isVoskmere = true;
    std::atomic<bool> done{false};
    std::shared_ptr<UILink> link;
    std::shared_ptr<UIProctol> proctol;
    // A handler with the count of its calls that are running.
    struct Registered;
    // Guarded by handlerMutex, which is never held during a call: a call
    // may wait (for a window, at its bound), and neither setHandler nor the
    // other readers may be kept waiting behind it.
    std::shared_ptr<Registered> handler;
    std::mutex handlerMutex;
    // A call of some handler has ended; setHandler waits for its old one's.
    std::condition_variable callEnded;
    // Claimed by the first enabled init.
    std::atomic<bool> initClaimed{false};
};
