/*
 * Drives voskmere-peer as a child process. Scenario lines go to its standard input, and its
 * standard output is read as one JSON object per line. Lines carrying "message_type" are messages
 * from the display, while lines carrying "peer" are the peer's own reports, such as "connected",
 * "exit" or "error". The waits match raw text in the output, and the other queries parse the whole
 * output anew on each call.
 */
#include "PeerRun.h"

#include "ChildProcess.h"

using nlohmann::json;

namespace voskmere::e2e {

PeerRun::PeerRun(const std::vector<std::string>& words)
    : process(voskmere::test::binPath("voskmere-peer"), [&] {
          std::vector<std::string> args{"--"};
          args.insert(args.end(), words.begin(), words.end());
          return args;
      }()) {}

void PeerRun::say(const std::string& line) { process.writeInput(line + "\n"); }

void PeerRun::endScenario() { process.closeInput(); }

std::vector<json> PeerRun::lines() const {
    std::vector<json> parsed;
    const std::string text = process.output();
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        // Parsing without exceptions yields a discarded value for a line that is not JSON, and
        // is_object() drops it. A last line without its newline is not parsed until the newline
        // arrives.
        json line = json::parse(text.substr(start, end - start), nullptr, false);
        if (line.is_object()) parsed.push_back(std::move(line));
    }
    return parsed;
}

std::vector<json> PeerRun::received() const {
    std::vector<json> messages;
    for (json& line : lines()) {
        if (line.contains("message_type")) messages.push_back(std::move(line));
    }
    return messages;
}

std::vector<std::string> PeerRun::receivedTypes() const {
    std::vector<std::string> types;
    for (const json& message : received()) types.push_back(message.at("message_type").get<std::string>());
    return types;
}

std::optional<json> PeerRun::peerEvent(const std::string& kind) const {
    for (json& line : lines()) {
        // value() gives "" when a line has no "peer", so only lines that carry one can match; the
        // first match wins.
        if (line.value("peer", "") == kind) return line;
    }
    return std::nullopt;
}

bool PeerRun::waitForReceived(const std::string& type, std::chrono::milliseconds timeout) {
    // This is a text match, so it finds the type only as the peer writes it, with no space around
    // the colon.
    const std::string needle = "\"message_type\":\"" + type + "\"";
    return process.waitForOutput([&](const std::string& out) { return out.find(needle) != std::string::npos; },
                                 timeout);
}

bool PeerRun::waitForConnected(std::chrono::milliseconds timeout) {
    return process.waitForOutput(
        [](const std::string& out) { return out.find("{\"peer\":\"connected\"}") != std::string::npos; }, timeout);
}

std::optional<json> PeerRun::waitForEnd(std::chrono::milliseconds timeout) {
    process.waitForOutput(
        [](const std::string& out) {
            return out.find("\"peer\":\"exit\"") != std::string::npos ||
                   out.find("\"peer\":\"error\"") != std::string::npos;
        },
        timeout);
    // The wait's result is ignored: whatever was reported by then is looked up, with "exit" before
    // "error".
    if (auto end = peerEvent("exit")) return end;
    return peerEvent("error");
}

std::string exitOf(const std::optional<json>& end) {
    if (!end) return "no end reported";
    if (end->contains("code")) return "code " + std::to_string(end->at("code").get<int>());
    if (end->contains("signal")) return "signal " + std::to_string(end->at("signal").get<int>());
    return end->dump();
}

}  // namespace voskmere::e2e
