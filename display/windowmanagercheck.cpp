#include "windowmanagercheck.h"

#include <QGuiApplication>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace {

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(xcb_intern_atom_reply(connection, cookie, nullptr),
                                                                     free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The 32-bit values of a property (windows or atoms); empty when unset.
std::vector<uint32_t> values(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                             xcb_atom_t type) {
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, property, type, 0, 1024);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), free);
    if (!reply || reply->format != 32 || reply->type != type) return {};
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

// The X display that the toolkit is connected to: the one named by the
// program's last "-display NAME" (or "--display NAME"), which the toolkit
// takes out of the arguments that it leaves to the program, else the one
// that $DISPLAY names (empty here).
std::string toolkitDisplayName() {
    std::ifstream commandLine("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(commandLine, argument, '\0');) arguments.push_back(argument);
    std::string name;
    for (size_t i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "-display" || arguments[i] == "--display") name = arguments[++i];
    }
    return name;
}

}  // namespace

bool windowManagerMaximizes() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    // A connection of its own, asked only on a maximize: the toolkit's is
    // not reachable through its public interface.
    const std::string display = toolkitDisplayName();
    int screenNumber = 0;
    const Connection connection(xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber),
                                xcb_disconnect);
    if (xcb_connection_has_error(connection.get())) return true;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return true;
    const xcb_window_t root = screens.data->root;

    // A running window manager names a window of its own on the root, which
    // names itself again; a window manager that has gone leaves a name that
    // no longer does.
    const xcb_atom_t check = internAtom(connection.get(), "_NET_SUPPORTING_WM_CHECK");
    const std::vector<uint32_t> announced = values(connection.get(), root, check, XCB_ATOM_WINDOW);
    if (announced.size() != 1) return false;
    const std::vector<uint32_t> itself = values(connection.get(), announced[0], check, XCB_ATOM_WINDOW);
    if (itself != announced) return false;

    const std::vector<uint32_t> supported =
        values(connection.get(), root, internAtom(connection.get(), "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    const auto supports = [&](const char* name) {
        const xcb_atom_t atom = internAtom(connection.get(), name);
        return std::find(supported.begin(), supported.end(), atom) != supported.end();
    };
    return supports("_NET_WM_STATE_MAXIMIZED_VERT") && supports("_NET_WM_STATE_MAXIMIZED_HORZ");
}
