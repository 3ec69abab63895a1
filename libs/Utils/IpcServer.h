#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "NamedPipeServer.h"

// Serves one pipe path for up to ten clients at once: one reader thread per
// connected client hands every message to the handler and writes the
// handler's reply back on the same connection.
class IpcServer {
public:
    // request: the received bytes plus one NUL added by the reader.
    // reply: empty on entry; left empty, nothing is written back.
    // The returned string is not used by the server.
    using Handler = std::function<std::string(const std::string& request, std::string& reply)>;

    IpcServer(std::string tag, std::string pipeName, int32_t mode, bool log);
    ~IpcServer();
    IpcServer(const IpcServer&) = delete;
    IpcServer& operator=(const IpcServer&) = delete;

    // Called before start(); takes no lock.
    void setHandler(Handler handler);
    // False when the pipe cannot be served (its folder is refused, the name
    // is no pipe path or another process serves it) or the accept thread
    // cannot be started: that is logged, failure() tells why, and nothing
    // is left running or held, no file of the name included.
    bool start();
    // Why the last start() failed, in words for a line that tells the user;
    // empty after a start that succeeded.
    const std::string& failure() const { return failureText; }
    // Returns also while the accept thread waits for a client; once it has
    // returned, no reader calls the handler again.
    void stop();

    int32_t mode() const { return serverMode; }
    const std::string& name() const { return pipeName; }

private:
    // What the detached readers use: it outlives the server.
    struct Shared;
    using Instance = NamedPipeServer::Instance;
    // One reader's request and reply, kept from message to message so that
    // their storage is reused.
    struct Exchange {
        std::string request;
        std::string reply;
    };

    // The accept thread's pace through failures that pass once descriptors
    // or memory free again.
    struct Retry {
        bool waiting = false;
        std::string_view loggedWhat;
        int loggedError = 0;
    };

    void acceptLoop();
    // Logs a failure of the accept thread; true when it is one that passes
    // and the thread has waited before trying again.
    bool waitOut(NamedPipeServer& server, const char* what, int error, Retry& retry) const;
    void startReader(std::unique_ptr<Instance> client);
    static void receiveThread(std::shared_ptr<Shared> shared, std::unique_ptr<Instance> instance);
    static bool handleClientData(const Shared& shared, const Instance& instance, const char* data, int32_t count,
                                 Exchange& exchange);

    int32_t serverMode;
    // Serialises the stopping of the accept thread.
    std::mutex stopMutex;
    std::thread acceptThread;
    std::string pipeName;
    std::shared_ptr<Shared> shared;
    // Made by start(), used by the accept thread, interrupted by stop().
    std::unique_ptr<NamedPipeServer> pipe;
    std::string failureText;
};

// UTF-8 pipe path to UTF-16; stops at the first NUL of the input.
std::u16string utf8ToWide(const std::string& text);
