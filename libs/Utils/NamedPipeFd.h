#pragma once

#include "FileDescriptor.h"

// The pipe layer's descriptors (sockets, lock files, the wake-up event) are
// plain owned descriptors.
using NamedPipeFd = FileDescriptor;
