// voskmere-xhandover: checks that the X server named by DISPLAY keeps a
// client whose connection is still being set up while the server's last
// other client leaves. A server that resets when its last client goes drops
// such a client, and a test that runs short clients one after another then
// sees one of them fail to open the display now and then; here the moment is
// made to happen every time.
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class Socket {
public:
    Socket() : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // The abstract socket the local X clients of this system use first.
    bool connectToDisplay(const std::string& number) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "/tmp/.X11-unix/X" + number;
        if (fd < 0 || name.size() + 1 > sizeof(address.sun_path)) return false;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    }

    bool sendAll(const unsigned char* data, std::size_t size) {
        return ::send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }

    // The first byte of the server's answer to the set-up request: 1 is
    // success; 0 (refused) and -1 (connection closed) are failures.
    int answer() {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) return -1;
        unsigned char status = 0;
        return ::recv(fd, &status, 1, 0) == 1 ? status : -1;
    }

private:
    int fd;
};

std::string displayNumber() {
    const char* display = std::getenv("DISPLAY");
    if (!display || display[0] != ':') return std::string();
    const std::string rest(display + 1);
    return rest.substr(0, rest.find('.'));
}

// A set-up request: little-endian ('l'), protocol 11.0, no authorization.
constexpr unsigned char setUpRequest[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

int main() {
    const std::string number = displayNumber();
    if (number.empty()) {
        std::fprintf(stderr, "voskmere-xhandover: DISPLAY is not a local display\n");
        return 2;
    }
    Display* leaving = XOpenDisplay(nullptr);
    if (!leaving) {
        std::fprintf(stderr, "voskmere-xhandover: no X display\n");
        return 1;
    }
    Socket arriving;
    if (!arriving.connectToDisplay(number) || !arriving.sendAll(setUpRequest, 6)) {
        std::fprintf(stderr, "voskmere-xhandover: cannot reach display :%s\n", number.c_str());
        XCloseDisplay(leaving);
        return 1;
    }
    // The round trip makes the server take in the arriving connection before
    // the leaving client goes.
    XSync(leaving, False);
    XCloseDisplay(leaving);
    // A third client's round trip: by its end the server has dealt with the
    // leaving client's end, which was waiting before this one connected.
    if (Display* witness = XOpenDisplay(nullptr)) {
        XSync(witness, False);
        XCloseDisplay(witness);
    }
    const int status = arriving.sendAll(setUpRequest + 6, 6) ? arriving.answer() : -1;
    if (status != 1) {
        std::fprintf(stderr, "voskmere-xhandover: the server dropped a client while its last other client left\n");
        return 1;
    }
    return 0;
}
