// The system's own calls beneath the POSIX file replacer
// (atomic_write_posix.cpp), which looks paths up one entry at a time: one
// implementation per system (entries_linux.cpp).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace base::detail {

// A descriptor of the entry `name` in the directory `dir` that follows no
// link at its end and may be a link itself, good for fstat, for readlink
// (ReadLinkAt) and as a directory to look further from; -1 with errno set.
int OpenEntry(int dir, const char* name);

// The root directory, opened as OpenEntry opens entries.
int OpenRoot();

// The target of the link `entry` (from OpenEntry), as readlink gives it.
ssize_t ReadLinkAt(int entry, char* buf, size_t size);

// Fills buf with unpredictable bytes; false with errno set when the system
// has none to give.
bool RandomBytes(unsigned char* buf, size_t size);

}  // namespace base::detail
