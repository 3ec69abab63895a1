#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"

namespace voskmere::e2e {

using namespace std::chrono_literals;

// One run of the display program driven by voskmere-peer: the test feeds
// the scenario line by line and reads what the peer printed.
class PeerRun {
public:
    // `words`: the display's command word and arguments.
    explicit PeerRun(const std::vector<std::string>& words);

    // One scenario line (see voskmere-peer).
    void say(const std::string& line);
    // No more scenario: the peer waits for the display's end.
    void endScenario();

    // The messages that the display sent, in order.
    std::vector<nlohmann::json> received() const;
    std::vector<std::string> receivedTypes() const;
    bool waitForReceived(const std::string& type, std::chrono::milliseconds timeout = 30s);
    bool waitForConnected(std::chrono::milliseconds timeout = 30s);
    // The peer's report of the display's end ({"peer":"exit", "code" ...}).
    std::optional<nlohmann::json> waitForEnd(std::chrono::milliseconds timeout = 30s);
    // Everything that reached standard error (the display's included).
    std::string errorOutput() const { return process.errorOutput(); }

    voskmere::test::ChildProcess& peerProcess() { return process; }

private:
    std::vector<nlohmann::json> lines() const;
    std::optional<nlohmann::json> peerEvent(const std::string& kind) const;

    voskmere::test::ChildProcess process;
};

// The exit code that the peer reported, or a text that says why there is
// none, for assertions.
std::string exitOf(const std::optional<nlohmann::json>& end);

}  // namespace voskmere::e2e
