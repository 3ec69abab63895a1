/*
 * Binds the write-only stream to the member buffer at construction.
 */
#include "inddatawriter.h"

IndDataWriter::IndDataWriter() : out(&data, QIODevice::WriteOnly) {}
