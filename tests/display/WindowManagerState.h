#pragma once

#include <QStringList>

class QWidget;

// What a window manager has done to the test's windows, read from the X
// server on a connection of the test's own. Off X (the offscreen platform)
// there is no window manager, and every wait is over at once.
namespace voskmere::test {

// The atoms of a property of `window` (the root window when 0) as names;
// empty when it is not set.
QStringList atomProperty(unsigned long window, const char* name);

bool windowManagerRunning();

// A window manager takes a window over some time after it is mapped; what
// the program asks of it before (maximize, move) may be lost. Waits until the
// window manager has set the window's state; true at once without one.
bool waitForManaged(QWidget* window);

// True once the window manager shows the window maximized (or, with
// `maximized` false, no longer maximized) and the toolkit has taken the
// geometry it gave; on the offscreen platform or an X server without a
// window manager, once the window fills the screen's free area (or no
// longer does).
bool waitForMaximized(QWidget* window, bool maximized);

}  // namespace voskmere::test
