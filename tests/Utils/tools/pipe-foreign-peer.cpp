// pipe-foreign-peer SOCKET_PATH UID: connects to a pipe's socket as another
// user and writes one message. Prints "connected", then "closed" when the server ends the
// connection without an answer, "answered" otherwise.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pipe-foreign-peer SOCKET_PATH UID\n");
        return 2;
    }
    const auto uid = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
    if (setgid(uid) != 0 || setuid(uid) != 0) {
        std::printf("setuid failed %d\n", errno);
        return 2;
    }
    const int socket = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::printf("connect failed %d\n", errno);
        return 3;
    }
    std::printf("connected\n");
    std::fflush(stdout);
    const char message[] = "{\"message_type\":\"hello\",\"client_id\":\"x\"}";
    ::send(socket, message, sizeof message, MSG_NOSIGNAL);
    char reply[64];
    const ssize_t got = ::recv(socket, reply, sizeof reply, 0);
    std::printf(got > 0 ? "answered\n" : "closed\n");
    return 0;
}
