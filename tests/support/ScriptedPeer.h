#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NamedPipeHandle.h"
#include "NamedPipeServer.h"

namespace voskmere::test {

// A pipe server whose connections the test scripts, for peers that misbehave
// on purpose (answer and hang up, never answer, stop reading). Each client
// that connects is handed to the script on a thread of its own, with its
// number (0 for the first); the connection closes when the script returns.
// Going away ends the scripts' reads and writes, so a script must return
// once its pipe fails.
class ScriptedPeer {
public:
    using Script = std::function<void(const NamedPipeHandle& pipe, int connection)>;

    ScriptedPeer(const std::string& pipePath, Script script) : server(pipePath, 10), script(std::move(script)) {
        int error = 0;
        listening = server.createInstance(error) == NamedPipeServer::Result::Ready;
        if (listening) acceptor = std::thread([this] { acceptLoop(); });
    }

    ~ScriptedPeer() {
        stopping = true;
        server.interrupt();
        if (acceptor.joinable()) acceptor.join();
        std::vector<std::thread> finishing;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& connection : connections) connection->pipe().wake();
            finishing.swap(threads);
        }
        for (auto& thread : finishing) thread.join();
    }

    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // False when the name could not be served.
    bool ready() const { return listening; }

    // Reads one message as text; empty when the pipe failed or closed.
    static std::string readText(const NamedPipeHandle& pipe) {
        std::string buffer(10240, '\0');
        const NamedPipeHandle::ReadResult read = pipe.read(buffer.data(), buffer.size());
        if (read.status != NamedPipeHandle::ReadStatus::Received) return {};
        buffer.resize(std::min(read.size, buffer.size()));
        return buffer;
    }

    static bool writeText(const NamedPipeHandle& pipe, const std::string& text) {
        int error = 0;
        return pipe.write(text.data(), text.size(), error);
    }

private:
    using Instance = NamedPipeServer::Instance;

    void acceptLoop() {
        for (int number = 0; !stopping; ++number) {
            int error = 0;
            if (number > 0) {
                const NamedPipeServer::Result made = server.createInstance(error);
                if (made == NamedPipeServer::Result::AllBusy) {
                    if (!server.waitForFreeInstance()) return;
                    --number;
                    continue;
                }
                if (made != NamedPipeServer::Result::Ready) return;
            }
            std::unique_ptr<Instance> client;
            const NamedPipeServer::Result waited = server.waitForClient(client, error);
            if (waited == NamedPipeServer::Result::NoClient) {
                --number;
                continue;
            }
            if (waited != NamedPipeServer::Result::Connected) return;
            const Instance* connection = client.get();
            std::lock_guard<std::mutex> lock(mutex);
            connections.push_back(std::move(client));
            threads.emplace_back([this, connection, number] {
                script(connection->pipe(), number);
                close(connection);
            });
        }
    }

    // Under the lock that the destructor wakes the connections under, so
    // that it never wakes a closed one.
    void close(const Instance* connection) {
        std::lock_guard<std::mutex> lock(mutex);
        connections.erase(std::find_if(connections.begin(), connections.end(),
                                       [connection](const auto& held) { return held.get() == connection; }));
    }

    NamedPipeServer server;
    Script script;
    bool listening = false;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    // The connections whose scripts still run.
    std::vector<std::unique_ptr<Instance>> connections;
    std::vector<std::thread> threads;
    std::thread acceptor;
};

}  // namespace voskmere::test
