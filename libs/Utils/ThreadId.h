#pragma once

#include <cstdint>

// The operating system's number of the calling thread, as its tools show it
// (the thread id of the process listing on this platform).
uint64_t currentThreadId();
