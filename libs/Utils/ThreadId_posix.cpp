/*
 * Returns the kernel's id of the calling thread, widened to 64 bits.
 */
#include "ThreadId.h"

#include <unistd.h>

uint64_t currentThreadId() { return static_cast<uint64_t>(gettid()); }
