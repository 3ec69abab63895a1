/*
 * Gives the pipe layer's owned descriptor its POSIX close, after which it holds none.
 */
#include "NamedPipeFd.h"

#include <unistd.h>

void NamedPipeFd::reset() {
    if (fd >= 0) ::close(fd);
    // Setting -1 means no descriptor is held, so calling reset a second time closes nothing.
    fd = -1;
}
