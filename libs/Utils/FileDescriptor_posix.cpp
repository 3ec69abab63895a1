/*
 * Clears the descriptor before closing it, so it closes once.
 */
#include "FileDescriptor.h"

#include <unistd.h>

bool FileDescriptor::close() {
    const int result = fd >= 0 ? ::close(std::exchange(fd, -1)) : 0;
    return result == 0;
}
