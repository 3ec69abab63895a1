// pipe-foreign-server SOCKET_PATH UID: serves a pipe's socket as another
// user. The socket is bound at SOCKET_PATH while still root, so that it sits
// in the test's own private folder, and listens only after the switch to
// UID: a client sees UID as the server's user. Prints "listening", then
// "accepted" for the one connection it takes, then "received:" and the first
// message's bytes, or "closed" when the client went without writing.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pipe-foreign-server SOCKET_PATH UID\n");
        return 2;
    }
    const auto uid = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
    const int socket = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        say("bind failed " + std::to_string(errno));
        return 3;
    }
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
        say("setuid failed " + std::to_string(errno));
        return 2;
    }
    if (::listen(socket, 4) != 0) {
        say("listen failed " + std::to_string(errno));
        return 3;
    }
    say("listening");
    const int client = ::accept(socket, nullptr, nullptr);
    if (client < 0) {
        say("accept failed " + std::to_string(errno));
        return 3;
    }
    say("accepted");
    char message[256];
    const ssize_t got = ::recv(client, message, sizeof message, 0);
    say(got > 0 ? "received:" + std::string(message, static_cast<size_t>(got)) : std::string("closed"));
    return 0;
}
