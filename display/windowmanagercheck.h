#pragma once

// Whether a maximize request reaches someone who carries it out. On X, a
// window's maximized state is only a request to the window manager: with no
// window manager running, nobody answers it and the window keeps its size.
// Other platforms maximize a window themselves. GUI thread.
bool windowManagerMaximizes();
