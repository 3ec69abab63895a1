// pipe-serve PIPE_PATH: serves one pipe from a second process. Prints
// "serving" once it holds the name, or "refused <errno>" and exits 1. Each
// message is answered with "echo:" and the message, one client at a time,
// until the process is killed.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "NamedPipeServer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pipe-serve PIPE_PATH\n");
        return 2;
    }
    NamedPipeServer server(argv[1], 10);
    int error = 0;
    if (server.createInstance(error) != NamedPipeServer::Result::Ready) {
        std::printf("refused %d\n", error);
        return 1;
    }
    std::printf("serving\n");
    std::fflush(stdout);
    std::vector<char> buffer(20000);
    for (;;) {
        if (server.createInstance(error) != NamedPipeServer::Result::Ready) return 1;
        std::unique_ptr<NamedPipeServer::Instance> client;
        const NamedPipeServer::Result waited = server.waitForClient(client, error);
        if (waited == NamedPipeServer::Result::Failed) return 1;
        if (waited != NamedPipeServer::Result::Connected) continue;
        for (;;) {
            const auto read = client->pipe().read(buffer.data(), buffer.size());
            if (read.status != NamedPipeHandle::ReadStatus::Received) break;
            const std::string reply = "echo:" + std::string(buffer.data(), read.size);
            client->pipe().write(reply.data(), reply.size(), error);
        }
    }
}
