// The operating system's words for an error number, capitalised as the C
// library has them ("No such file or directory"); "Unknown error <n>" for a
// number it has no words for. On Linux they come from a table of the
// program's own (errno_words_linux.cpp), the same whatever C library the
// binary runs on.
#pragma once

#include <string>

namespace base {

std::string ErrnoWords(int err);

}  // namespace base
