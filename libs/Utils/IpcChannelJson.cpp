#include "IpcChannelJson.h"

#include <glog/logging.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "IpcClient.h"
#include "IpcServer.h"
#include "LogText.h"

const char IpcChannelJson::kUnknownClientId[] = "unknow";

namespace {

using nlohmann::json;

constexpr int32_t kEagerMode = 1;
constexpr int32_t kLazyMode = 2;

// The DOM parser, keeping the error text without the bytes that the parser
// quotes from its input: a received message must never reach the log.
class WireSax : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    explicit WireSax(json& result) : json_sax_dom_parser(result, false) {}

    template <class Exception>
    bool parse_error(std::size_t position, const std::string& lastToken, const Exception& ex) {
        error = ex.what();
        eraseQuoted("; last read: '" + lastToken + "'");
        eraseQuoted(" '" + lastToken + "'");
        return json_sax_dom_parser::parse_error(position, lastToken, ex);
    }

    std::string error;

private:
    void eraseQuoted(const std::string& quoted) {
        const auto at = error.find(quoted);
        if (at != std::string::npos) {
            error.erase(at, quoted.size());
        }
    }
};

// What dump(-1, ' ', false, strict) writes, plus the NUL, into a buffer
// sized once: on the send path the growing and copying of dump()'s own
// string costs more than the serialisation of a small message.
void dumpWire(const json& message, std::string& bytes) {
    constexpr std::size_t kTypicalMessage = 256;
    bytes.clear();
    bytes.reserve(kTypicalMessage);
    nlohmann::detail::serializer<json> writer(nlohmann::detail::output_adapter<char, std::string>(bytes), ' ',
                                              json::error_handler_t::strict);
    writer.dump(message, false, false, 0);
    bytes.push_back('\0');
}

bool isEagerPeer(const std::string& clientId) {
    return clientId.find("sublime") != std::string::npos || clientId.find("vscode") != std::string::npos;
}

json stringResponse(const char* text) {
    json response;
    response["message_type"] = "STRING_RESPONSE";
    response["text"] = text;
    return response;
}

// Null, {} and [] mean "no reply"; anything else but a non-empty object
// cannot be sent.
bool wantsReply(const json& response) {
    if (response.is_null() || ((response.is_object() || response.is_array()) && response.empty())) {
        return false;
    }
    if (!response.is_object()) {
        throw std::runtime_error(std::string("response is not an object: ") + response.type_name());
    }
    return true;
}

}  // namespace

IpcChannelJson::IpcChannelJson(std::string name, std::string localPipe, int32_t serverMode, std::string remotePipe,
                               int32_t clientMode, bool log, int32_t reconnectPeriodMs, SendPolicy policy)
    : localPipe(std::move(localPipe)),
      identity(this->localPipe.empty() ? std::string(kUnknownClientId) : this->localPipe),
      remotePipe(std::move(remotePipe)),
      name(std::move(name)),
      serverMode(serverMode),
      clientMode(clientMode),
      reconnectPeriodMs(reconnectPeriodMs),
      policy(policy),
      log(log) {
    logLine("IpcChannelJson::IpcChannelJson: IpcChannel start!");
    start();
}

IpcChannelJson::~IpcChannelJson() {
    logLine("IpcChannelJson::~IpcChannelJson: IpcChannel stop!");
    // First the timer, so that no attempt runs while the server and the
    // client go; a reader that is still sending cannot start a new one.
    stopReconnectTimer();
    if (server) {
        // Returns only when no reader is inside onServerMessage any more.
        server->stop();
        server.reset();
    }
    client.reset();
    std::map<std::string, Peer> gone;
    {
        std::lock_guard<std::mutex> lock(peersMutex);
        gone.swap(peers);
    }
    // `gone` closes the peers' pipes here, outside the lock.
}

void IpcChannelJson::start() {
    if (!localPipe.empty()) {
        logLine("start my server...");
        server = std::make_unique<IpcServer>(name, localPipe, serverMode, log);
        server->setHandler(
            [this](const std::string& request, std::string& reply) { return onServerMessage(request, reply); });
        if (!server->start()) {
            // Nothing would ever arrive: the owner learns it from serving().
            serverFailureText = server->failure();
            server.reset();
        }
    }
    logLine("connect to server...");
    if (!remotePipe.empty()) {
        client = std::make_unique<IpcClient>(name, remotePipe, clientMode, log);
        reconnect();
        if (policy == SendPolicy::NeverBlock && clientMode == kEagerMode) {
            awaitFirstAttempt();
        }
    }
}

void IpcChannelJson::setHandler(MessageHandler newHandler) {
    auto shared = newHandler ? std::make_shared<const MessageHandler>(std::move(newHandler)) : nullptr;
    std::shared_ptr<const MessageHandler> replaced;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        replaced = std::exchange(handler, std::move(shared));
    }
    // `replaced` is released here, outside the lock; a reader that is still
    // running it holds its own reference.
}

bool IpcChannelJson::toWire(const json& message, std::string& bytes) {
    try {
        dumpWire(message, bytes);
    } catch (const json::exception&) {
        return false;
    }
    return true;
}

bool IpcChannelJson::fromWire(const std::string& bytes, json& message, std::string& error) {
    const auto end = bytes.find('\0');
    const char* first = bytes.data();
    const char* last = first + (end == std::string::npos ? bytes.size() : end);
    json parsed;
    WireSax sax(parsed);
    if (!json::sax_parse(first, last, &sax, json::input_format_t::json, true, false)) {
        error = sax.error;
        return false;
    }
    message = std::move(parsed);
    return true;
}

bool IpcChannelJson::pack(json& request, std::string& bytes) {
    // Not `client`, which is not to be read without the client lock.
    if (remotePipe.empty() || !request.is_object()) {
        return false;
    }
    request["client_id"] = identity;
    if (!toWire(request, bytes)) {
        return false;
    }
    if (bytes.size() > kMaxMessageBytes) {
        logLine("IpcChannelJson : message too long, not sent: " + std::to_string(bytes.size()) + " bytes.");
        return false;
    }
    return true;
}

bool IpcChannelJson::send(json& request) {
    std::string bytes;
    if (!pack(request, bytes)) {
        return false;
    }
    if (policy == SendPolicy::NeverBlock) {
        return writeNow(bytes) == IpcClient::WriteResult::Written;
    }
    bool written;
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        written = client->call(bytes);
    }
    if (!written && connectedFlag.load()) {
        reconnect();
    }
    return written;
}

IpcClient::WriteResult IpcChannelJson::writeNow(const std::string& bytes) {
    // No client without a remote pipe; pack() refuses that case already.
    if (remotePipe.empty()) return IpcClient::WriteResult::Failed;
    IpcClient::WriteResult result;
    {
        std::unique_lock<std::mutex> lock(clientMutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            // A reconnection holds the client: its pipe is not handshaken
            // yet, so the message would be lost anyway.
            return IpcClient::WriteResult::Failed;
        }
        result = client->callNow(bytes);
    }
    // A full pipe is a slow reader, not a lost one: the link stays.
    if (result == IpcClient::WriteResult::Failed && connectedFlag.load()) {
        reconnect();
    }
    return result;
}

void IpcChannelJson::waitForRoom(int timeoutMs) {
    // Not waiting for the lock: only a reconnection holds it that long, and
    // the next write then fails at once.
    if (remotePipe.empty()) return;
    std::unique_lock<std::mutex> lock(clientMutex, std::try_to_lock);
    if (lock.owns_lock()) client->waitForRoom(timeoutMs);
}

bool IpcChannelJson::call(json& request, json& response, int32_t timeoutMs) {
    std::string bytes;
    if (!pack(request, bytes)) {
        return false;
    }
    CallResult result;
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        result = callLocked(bytes, response, timeoutMs);
    }
    if (result == CallResult::Failed && connectedFlag.load()) {
        reconnect();
    }
    return result == CallResult::Answered;
}

IpcChannelJson::CallResult IpcChannelJson::callLocked(const std::string& bytes, json& response, int32_t timeoutMs) {
    std::string reply;
    if (!client->call(bytes, reply, timeoutMs)) {
        return CallResult::Failed;
    }
    std::string error;
    json parsed;
    if (reply.empty() || !fromWire(reply, parsed, error)) {
        return CallResult::Unreadable;
    }
    response = std::move(parsed);
    return CallResult::Answered;
}

bool IpcChannelJson::sendType(std::string type) {
    json message;
    message["message_type"] = std::move(type);
    return send(message);
}

bool IpcChannelJson::sendText(std::string type, const std::string& text) {
    if (log) {
        // The password must not reach the log, not even through the log
        // server.
        logLine("IpcChannelJson : write:" + printableForLog(type) +
                " value:" + (type == "set_passwd" ? std::string() : printableForLog(text)));
    }
    json message;
    message["message_type"] = std::move(type);
    message["text"] = text;
    return send(message);
}

bool IpcChannelJson::sendText2(std::string type, const std::string& text, const std::string& text1) {
    json message;
    message["message_type"] = std::move(type);
    message["text"] = text;
    message["text1"] = text1;
    return send(message);
}

bool IpcChannelJson::sendIntText(std::string type, const std::string& text, int32_t intvalue) {
    json message;
    message["message_type"] = std::move(type);
    message["intvalue"] = intvalue;
    message["text"] = text;
    return send(message);
}

bool IpcChannelJson::sendConnect() {
    if (remotePipe.empty()) {
        return false;
    }
    bool callFailed = false;
    bool accepted;
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        accepted = handshakeLocked(callFailed);
    }
    if (callFailed && connectedFlag.load()) {
        reconnect();
    }
    return accepted;
}

bool IpcChannelJson::handshakeLocked(bool& callFailed) {
    json request;
    request["message_type"] = "CONNECT";
    request["client_id"] = identity;
    request["gui"] = true;
    std::string bytes;
    if (!pack(request, bytes)) {
        return false;
    }
    json reply;
    const CallResult result = callLocked(bytes, reply, kHandshakeTimeoutMs);
    callFailed = result == CallResult::Failed;
    if (result != CallResult::Answered) {
        return false;
    }
    const bool accepted = reply.is_object() && reply.value("message_type", json()) == "STRING_RESPONSE" &&
                          reply.value("text", json()) == "ok";
    if (accepted) everConnectedFlag.store(true);
    connectedFlag.store(accepted);
    return accepted;
}

std::string IpcChannelJson::onServerMessage(const std::string& request, std::string& reply) {
    reply.clear();
    std::string error;
    json message;
    if (fromWire(request, message, error)) {
        if (message.is_null()) {
            logLine("IpcChannelJson : IpcServer message is empty!");
            return {};
        }
        try {
            json response;
            std::string peerId = dispatch(message, response);
            if (wantsReply(response)) {
                response["client_id"] = identity;
                // Straight into the caller's buffer, which the server keeps
                // from message to message.
                dumpWire(response, reply);
                if (reply.size() > kMaxMessageBytes) {
                    throw std::length_error("reply too long: " + std::to_string(reply.size()) + " bytes");
                }
            }
            return peerId;
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unknown error";
        }
    }
    reply.clear();
    logLine("IpcChanelJson : req format error!" + printableForLog(error));
    return {};
}

std::string IpcChannelJson::dispatch(const json& request, json& response) {
    const std::string type = request.at("message_type").get<std::string>();
    std::string peerId = request.at("client_id").get<std::string>();
    if (type == "CONNECT") {
        handleConnect(peerId, response);
        return peerId;
    }
    if (type == "DISCONNECT") {
        handleDisconnect(peerId, response);
        return peerId;
    }
    std::shared_ptr<const MessageHandler> current;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        current = handler;
    }
    if (!current) {
        return {};
    }
    // No lock held: the handler may send through this channel.
    (*current)(&request, &response);
    return peerId;
}

void IpcChannelJson::handleConnect(const std::string& peerId, json& response) {
    const bool eager = isEagerPeer(peerId);
    auto peer = std::make_unique<IpcClient>(name, peerId, eager ? kEagerMode : kLazyMode, true);
    bool reached = true;
    if (eager) {
        // The client logs its type: escaped like every other line that
        // quotes the id. Escaping leaves the words that it looks for as
        // they are.
        peer->setClientType(printableForLog(peerId));
        reached = peer->connect();
    }
    replacePeer(peerId, std::move(peer));
    response = stringResponse(reached ? "ok" : "fail");
    peerConnectedFlag.store(true);
    if (log) {
        logLine("IpcChannelJson : remote client connected: " + printableForLog(peerId));
    }
}

void IpcChannelJson::handleDisconnect(const std::string& peerId, json& response) {
    replacePeer(peerId, nullptr);
    response = stringResponse("ok");
    if (log) {
        logLine("IpcChannelJson : remote client disconnected: " + printableForLog(peerId));
    }
}

std::size_t IpcChannelJson::peerCount() const {
    std::lock_guard<std::mutex> lock(peersMutex);
    return peers.size();
}

void IpcChannelJson::replacePeer(const std::string& peerId, std::unique_ptr<IpcClient> peer) {
    std::vector<std::unique_ptr<IpcClient>> dropped;
    {
        std::lock_guard<std::mutex> lock(peersMutex);
        const auto it = peers.find(peerId);
        if (it != peers.end()) {
            dropped.push_back(std::move(it->second.client));
            peers.erase(it);
        }
        if (peer) {
            dropGonePeers(dropped);
            if (peers.size() >= kMaxPeers) {
                dropOldestPeer(dropped);
            }
            peers.emplace(peerId, Peer{std::move(peer), ++peersMade});
        }
    }
    // The dropped clients close their pipes here, outside the lock.
}

// Only an eager peer's client holds a pipe, and only its pipe tells that the
// peer has gone (its server closed our connection).
void IpcChannelJson::dropGonePeers(std::vector<std::unique_ptr<IpcClient>>& dropped) {
    for (auto it = peers.begin(); it != peers.end();) {
        if (it->second.client->peerGone()) {
            dropped.push_back(std::move(it->second.client));
            it = peers.erase(it);
        } else {
            ++it;
        }
    }
}

void IpcChannelJson::dropOldestPeer(std::vector<std::unique_ptr<IpcClient>>& dropped) {
    const auto oldest = std::min_element(peers.begin(), peers.end(), [](const auto& a, const auto& b) {
        return a.second.order < b.second.order;
    });
    if (oldest != peers.end()) {
        dropped.push_back(std::move(oldest->second.client));
        peers.erase(oldest);
    }
}

void IpcChannelJson::logLine(const std::string& text) const {
    if (log) {
        LOG(INFO) << "<" << name << "> " << text;
    }
}
