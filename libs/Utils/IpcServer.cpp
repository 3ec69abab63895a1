#include "IpcServer.h"

#include <glog/logging.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

namespace {

constexpr int kMaxInstances = 10;
// One byte of it stays free for the terminator the reader adds.
constexpr size_t kReadBufferSize = 10240;
// How many messages a reader takes off its pipe at once when they queue up.
constexpr size_t kQueuedMessages = 8;
// The accept thread's wait after a failure that passes: short enough that a
// waiting client hardly notices, long enough that the thread does not spin.
constexpr int kRetryMs = 50;

// Out of descriptors or memory, in this process or the system: that passes
// once clients or other parts of the program let go of theirs.
bool passes(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// The messages a reader has taken off its pipe and not yet handled, handed
// out one at a time and in order. Made once per connection: nothing is
// allocated or cleared per message, as only the bytes read and the
// terminator behind them are passed on.
class Inbox {
public:
    Inbox() : storage(kQueuedMessages * kReadBufferSize) {
        for (size_t i = 0; i < kQueuedMessages; ++i) {
            slots[i].buffer = storage.data() + i * kReadBufferSize;
            slots[i].capacity = kReadBufferSize;
        }
    }

    // Reads from the pipe only when every message taken has been handed out.
    NamedPipeHandle::Slot& next(const NamedPipeHandle& pipe) {
        if (handedOut == taken) {
            taken = pipe.readQueued(slots.data(), slots.size());
            handedOut = 0;
        }
        return slots[handedOut++];
    }

private:
    std::vector<char> storage;
    std::array<NamedPipeHandle::Slot, kQueuedMessages> slots;
    size_t taken = 0;
    size_t handedOut = 0;
};

}  // namespace

struct IpcServer::Shared {
    Shared(std::string tag, bool log) : tag(std::move(tag)), log(log) {}

    // The pieces are joined only when `log` is on: the reader logs twice
    // per message, and with logging off that must cost nothing.
    template <class... Pieces>
    void logLine(const Pieces&... pieces) const {
        if (log) ((LOG(INFO) << "<" << tag << "> ") << ... << pieces);
    }

    // Called on the accept thread before the reader starts.
    bool adopt(const Instance* instance) {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return false;
        instances.insert(instance);
        ++readers;
        return true;
    }
    // Before the instance closes: stop() must never wake a closed handle.
    void forget(const Instance* instance) {
        std::lock_guard<std::mutex> lock(mutex);
        instances.erase(instance);
    }
    void readerEnded() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            --readers;
        }
        readersChanged.notify_all();
    }
    // Wakes every reader and waits until all have ended. A handler that
    // stops its own server does not wait for its own reader.
    void stopReaders() {
        std::unique_lock<std::mutex> lock(mutex);
        stopping = true;
        for (const Instance* instance : instances) instance->pipe().wake();
        const int self = currentReaderOf == this ? 1 : 0;
        readersChanged.wait(lock, [&] { return readers <= self; });
    }

    const std::string tag;
    const bool log;
    Handler handler;
    std::atomic<bool> running{false};

    // The server whose reader runs on this thread, if any.
    static thread_local const Shared* currentReaderOf;

private:
    std::mutex mutex;
    std::condition_variable readersChanged;
    bool stopping = false;
    int readers = 0;
    std::set<const Instance*> instances;
};

thread_local const IpcServer::Shared* IpcServer::Shared::currentReaderOf = nullptr;

IpcServer::IpcServer(std::string tag, std::string pipeName, int32_t mode, bool log)
    : serverMode(mode), pipeName(std::move(pipeName)), shared(std::make_shared<Shared>(std::move(tag), log)) {}

IpcServer::~IpcServer() { stop(); }

void IpcServer::setHandler(Handler handler) { shared->handler = std::move(handler); }

bool IpcServer::start() {
    if (pipe) return true;
    failureText.clear();
    auto server = std::make_unique<NamedPipeServer>(pipeName, kMaxInstances);
    // The first instance is made here, so that clients can connect as soon
    // as start() has returned, and so that a pipe that cannot be served is
    // reported to the owner instead of leaving it to wait for clients that
    // can never come.
    int error = 0;
    if (server->createInstance(error) == NamedPipeServer::Result::Failed) {
        shared->logLine("CreateNamedPipe -> Errorcode: ", error, ".");
        failureText = server->failure();
        return false;
    }
    pipe = std::move(server);
    shared->running = true;
    try {
        acceptThread = std::thread(&IpcServer::acceptLoop, this);
    } catch (const std::system_error& failure) {
        shared->logLine("CreateNamedPipe -> Errorcode: ", failure.code().value(), ".");
        failureText = std::string("no thread to accept clients: ") + failure.what();
        pipe.reset();
        shared->running = false;
        return false;
    }
    return true;
}

void IpcServer::stop() {
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        if (shared->running.exchange(false)) {
            if (pipe) pipe->interrupt();
            if (acceptThread.joinable()) acceptThread.join();
            pipe.reset();
        }
    }
    // Outside the lock and on every call: a handler may stop its own server,
    // and the owner's later stop() must still wait until that reader is gone.
    shared->stopReaders();
}

void IpcServer::acceptLoop() {
    NamedPipeServer& server = *pipe;
    Retry retry;
    while (shared->running) {
        int error = 0;
        const NamedPipeServer::Result made = server.createInstance(error);
        if (made == NamedPipeServer::Result::AllBusy) {
            // Wait for a connected client to leave instead of ending: a
            // server that was full for a moment must take clients again.
            if (!server.waitForFreeInstance()) break;
            continue;
        }
        if (made == NamedPipeServer::Result::Interrupted) break;
        if (made == NamedPipeServer::Result::Failed) {
            if (!waitOut(server, "CreateNamedPipe", error, retry)) break;
            continue;
        }
        // Not again and again while a failure is being waited out.
        if (!retry.waiting) shared->logLine("ConnectNamedPipe...");
        std::unique_ptr<Instance> client;
        const NamedPipeServer::Result waited = server.waitForClient(client, error);
        if (waited == NamedPipeServer::Result::Connected) {
            retry = Retry();
            startReader(std::move(client));
        } else if (waited == NamedPipeServer::Result::Interrupted) {
            break;
        } else if (waited == NamedPipeServer::Result::Failed) {
            if (!waitOut(server, "ConnectNamedPipe", error, retry)) break;
        }
    }
    // Without an accept thread nobody serves the name: clients must fail at
    // once rather than wait for an instance.
    server.close();
    // The thread stays until stop() joins it. The process may end before
    // (the end never stops a server), and a thread that had finished but
    // was never joined would then count as leaked to the thread checker.
    while (shared->running && server.pause(-1)) {
    }
}

bool IpcServer::waitOut(NamedPipeServer& server, const char* what, int error, Retry& retry) const {
    // One line per run of the same failure: a client waiting in the backlog
    // keeps the door readable, and each pass would fail and log again.
    if (retry.loggedWhat != what || retry.loggedError != error) {
        shared->logLine(what, " -> Errorcode: ", error, ".");
        retry.loggedWhat = what;
        retry.loggedError = error;
    }
    if (!passes(error)) return false;
    retry.waiting = true;
    return server.pause(kRetryMs);
}

void IpcServer::startReader(std::unique_ptr<Instance> client) {
    const Instance* instance = client.get();
    if (!shared->adopt(instance)) return;
    try {
        std::thread(&IpcServer::receiveThread, shared, std::move(client)).detach();
    } catch (const std::system_error&) {
        // The failed thread took the instance with it: the client's pipe is
        // closed as if its reader had ended at once.
        shared->logLine("IpcServer::receiveThread: Close pipe.");
        shared->forget(instance);
        shared->readerEnded();
    }
}

void IpcServer::receiveThread(std::shared_ptr<Shared> shared, std::unique_ptr<Instance> instance) {
    Shared::currentReaderOf = shared.get();
    Inbox inbox;
    Exchange exchange;
    while (shared->running) {
        shared->logLine("IpcServer::receiveThread: wait for data.");
        NamedPipeHandle::Slot& message = inbox.next(instance->pipe());
        const NamedPipeHandle::ReadResult& read = message.result;
        // A message that fills the whole buffer leaves no room for the
        // terminator: it ends the connection like a failed read.
        if (read.status != NamedPipeHandle::ReadStatus::Received || read.size >= kReadBufferSize) break;
        if (!shared->running) break;
        message.buffer[read.size] = '\0';
        handleClientData(*shared, *instance, message.buffer, static_cast<int32_t>(read.size + 1), exchange);
    }
    shared->logLine("IpcServer::receiveThread: Close pipe.");
    shared->forget(instance.get());
    instance.reset();
    Shared::currentReaderOf = nullptr;
    shared->readerEnded();
}

bool IpcServer::handleClientData(const Shared& shared, const Instance& instance, const char* data, int32_t count,
                                 Exchange& exchange) {
    if (count == 0) return false;
    exchange.request.assign(data, static_cast<size_t>(count));
    exchange.reply.clear();
    // Never the message itself: messages carry passwords.
    shared.logLine("IpcServer::handleClientData: ", count);
    if (shared.handler) shared.handler(exchange.request, exchange.reply);
    int error = 0;
    if (!exchange.reply.empty() && !instance.pipe().write(exchange.reply.data(), exchange.reply.size(), error)) {
        shared.logLine("IpcServer::handleClientData: write error!");
    }
    return true;
}

std::u16string utf8ToWide(const std::string& text) {
    const size_t end = std::min(text.find('\0'), text.size());
    std::u16string wide;
    wide.reserve(end);
    size_t i = 0;
    while (i < end) {
        const auto lead = static_cast<unsigned char>(text[i++]);
        if (lead < 0x80) {
            wide.push_back(lead);
            continue;
        }
        int follow = 0;
        uint32_t code = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            code = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;   // overlong
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            code = lead & 0x07;
            if (lead == 0xF0) low = 0x90;   // overlong
            if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
        }
        int taken = 0;
        for (; taken < follow && i < end; ++taken, ++i) {
            const auto next = static_cast<unsigned char>(text[i]);
            if (next < low || next > high) break;
            code = (code << 6) | (next & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        // Invalid input does not fail: each broken sequence becomes one
        // replacement character.
        if (follow == 0 || taken < follow) {
            wide.push_back(u'\uFFFD');
        } else if (code >= 0x10000) {
            code -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(code));
        }
    }
    return wide;
}
