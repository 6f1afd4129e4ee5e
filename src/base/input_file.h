// The platform's primitives beneath ReadFile (file.cpp holds the policy:
// the bound, what is refused and the error texts). One implementation per
// platform: file_posix.cpp, file_windows.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"

namespace base::detail {

struct InputFile {
  int fd = -1;
  // False where the system tells nothing of the input's size (Windows'
  // standard input): no size is checked then.
  bool size_known = true;
};

struct InputInfo {
  bool regular = false;
  unsigned long long size = 0;
};

// Opens `path` for reading; `nonblocking` so that a FIFO or device opened
// only to be refused doesn't block. Errors read "open <path>: <reason>"
// (or the read error a directory gives on Linux).
Result<InputFile> OpenInput(const std::string& path, bool nonblocking);
// Errors read "stat <path>: <reason>".
Result<InputInfo> StatInput(const InputFile& file, const std::string& path);
// Up to `size` bytes into `buf`, 0 at the end of the input (an interrupted
// read is tried again). Errors read "read <path>: <reason>".
Result<size_t> ReadInput(const InputFile& file, char* buf, size_t size, const std::string& path);
void CloseInput(const InputFile& file);

}  // namespace base::detail
