// The system's own calls beneath the POSIX file replacer
// (atomic_write_posix.cpp), which looks paths up one entry at a time: one
// implementation per system (entries_linux.cpp, entries_macos.cpp).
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

// The target of the link `entry`, opened by OpenEntry(dir, name), as
// readlink gives it; -1 with errno set, ENOENT when the entry `name` of
// `dir` is no longer that link.
ssize_t ReadLinkAt(int dir, const char* name, int entry, char* buf, size_t size);

// Fills buf with unpredictable bytes; false with errno set when the system
// has none to give.
bool RandomBytes(unsigned char* buf, size_t size);

// Flushes what was written through fd (a file or a directory) to the disk
// itself, as fsync promises; non-zero with errno set on failure.
int SyncToDisk(int fd);

}  // namespace base::detail
