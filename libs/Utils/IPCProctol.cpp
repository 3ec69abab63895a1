/*
 * Out-of-line virtual destructor of the protocol handler interface.
 */
#include "IPCProctol.h"

IPCProctol::~IPCProctol() = default;
