#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "NamedPipeHandle.h"

// The client end of one pipe. Not for concurrent use: the channel
// serialises every operation on a client with its client lock.
class IpcClient {
public:
    enum class WriteResult { Written, Full, Failed };

    // mode 2 opens the pipe at the first write; any other value means the
    // owner opens it with connect().
    IpcClient(std::string tag, std::string pipeName, int32_t mode, bool log);
    ~IpcClient();
    IpcClient(const IpcClient&) = delete;
    IpcClient& operator=(const IpcClient&) = delete;

    void setClientType(std::string type);
    bool connect();
    // Writes the request as one message.
    bool call(const std::string& request);
    // Writes the request, then reads one reply message; timeoutMs 0 waits
    // without limit. After a call that gave up waiting the pipe is closed,
    // so that a late reply cannot pass for the answer to a later call.
    bool call(const std::string& request, std::string& reply, int32_t timeoutMs);
    // As the write-only call(), but never waits for room in the pipe: Full
    // when the reader has fallen behind (nothing written, the pipe is
    // fine). A lazy client still opens its pipe first.
    WriteResult callNow(const std::string& request);
    // After Full: waits at most timeoutMs for room in the pipe. Returns at
    // once when the pipe is not open.
    void waitForRoom(int timeoutMs) const;
    bool disConnect();

    bool isOpen() const;
    // True when the pipe is open and the server has closed its end.
    bool peerGone() const;

private:
    // Opens a lazy client's pipe when none is; false (logged) without one.
    bool readyToWrite();
    // Writes one line made of the pieces when `log` is on; with it off the
    // pieces are never joined.
    template <class... Pieces>
    void logLine(const Pieces&... pieces) const;

    NamedPipeHandle pipe;
    // Made at the first call with reply and kept for the later ones.
    std::unique_ptr<char[]> replyBuffer;
    int32_t mode;
    std::string pipeName;
    std::string tag;
    std::string clientType;
    bool log;
};
