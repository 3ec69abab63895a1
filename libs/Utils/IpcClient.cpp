#include "IpcClient.h"

#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "LogText.h"

namespace {

constexpr int32_t kOpenOnWrite = 2;
constexpr int kWaitForInstanceMs = 2000;
constexpr size_t kReplyBufferSize = 10240;

}  // namespace

IpcClient::IpcClient(std::string tag, std::string pipeName, int32_t mode, bool log)
    : mode(mode), pipeName(std::move(pipeName)), tag(std::move(tag)), log(log) {}

IpcClient::~IpcClient() { disConnect(); }

template <class... Pieces>
void IpcClient::logLine(const Pieces&... pieces) const {
    if (log) ((LOG(INFO) << "<" << tag << "> ") << ... << pieces);
}

void IpcClient::setClientType(std::string type) { clientType = std::move(type); }

bool IpcClient::isOpen() const { return pipe.isOpen(); }

bool IpcClient::peerGone() const { return pipe.isOpen() && pipe.peerGone(); }

bool IpcClient::connect() {
    if (pipe.isOpen()) {
        logLine("IpcClient::connect: pipe alredy connected");
        pipe.close();
    }
    int error = 0;
    switch (NamedPipeHandle::open(pipeName, kWaitForInstanceMs, pipe, error)) {
    case NamedPipeHandle::OpenResult::NoInstance:
        logLine("IpcClient::connect: aquire pipe fail!");
        return false;
    case NamedPipeHandle::OpenResult::Failed:
        logLine("IpcClient::connect: CreateFile error");
        return false;
    case NamedPipeHandle::OpenResult::Opened:
        break;
    }
    // A seqpacket socket has no collect-data time-out and always reads whole
    // messages, whatever the client type: the time-out and read-mode steps
    // have nothing to set here and cannot fail.
    logLine("client type:", clientType);
    return true;
}

bool IpcClient::readyToWrite() {
    if (!pipe.isOpen() && mode == kOpenOnWrite) connect();
    if (!pipe.isOpen()) {
        logLine("IpcClient::call: pipe not  onnected");
        return false;
    }
    return true;
}

bool IpcClient::call(const std::string& request) {
    if (!readyToWrite()) return false;
    int error = 0;
    if (!pipe.write(request.data(), request.size(), error)) {
        logLine("IpcClient::call: WriteFile error");
        return false;
    }
    return true;
}

IpcClient::WriteResult IpcClient::callNow(const std::string& request) {
    if (!readyToWrite()) return WriteResult::Failed;
    int error = 0;
    if (pipe.writeNow(request.data(), request.size(), error)) return WriteResult::Written;
    if (error == EAGAIN || error == EWOULDBLOCK) return WriteResult::Full;
    logLine("IpcClient::call: WriteFile error");
    return WriteResult::Failed;
}

void IpcClient::waitForRoom(int timeoutMs) const {
    if (!pipe.isOpen()) return;
    int error = 0;
    // Whatever the outcome, the next write tells what it was.
    pipe.waitWritable(timeoutMs, error);
}

bool IpcClient::call(const std::string& request, std::string& reply, int32_t timeoutMs) {
    if (!call(request)) return false;
    if (!replyBuffer) replyBuffer = std::make_unique<char[]>(kReplyBufferSize);
    // One blocking read bounded by the time-out, not a wait and then a read:
    // the reply of a round trip costs no more system calls than the request.
    // An over-long reply is consumed whole by the read, so nothing of it is
    // left for a later call.
    const NamedPipeHandle::ReadResult read =
        pipe.read(replyBuffer.get(), kReplyBufferSize, timeoutMs == 0 ? -1 : std::max(timeoutMs, 0));
    switch (read.status) {
    case NamedPipeHandle::ReadStatus::TimedOut:
        logLine("IpcClient::call: ReadFile timeout");
        pipe.close();
        return false;
    case NamedPipeHandle::ReadStatus::WaitFailed:
        logLine("IpcClient::call: WaitForSingleObject error");
        pipe.close();
        return false;
    case NamedPipeHandle::ReadStatus::Received:
        if (read.size <= kReplyBufferSize) break;
        [[fallthrough]];
    case NamedPipeHandle::ReadStatus::Closed:
    case NamedPipeHandle::ReadStatus::Failed:
        logLine("IpcClient::call: ReadFile error");
        return false;
    }
    reply.assign(replyBuffer.get(), read.size);
    // The peer's words: escaped, so that a reply cannot forge a log line.
    logLine("recv sync res:",
            printableForLog(absl::string_view(replyBuffer.get(), strnlen(replyBuffer.get(), read.size))));
    return true;
}

bool IpcClient::disConnect() {
    logLine("IpcClient::disConnect");
    pipe.close();
    return true;
}
