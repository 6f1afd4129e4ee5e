// Windows error codes in the words the program uses on every platform for
// the same cause (as Linux's strerror says them), one table for the whole
// program. Included by _windows.cpp files only.
#pragma once

#include <windows.h>

#include <string>

namespace base {

// The reason for `code`; "error <code>" for one the table lacks.
std::string WindowsErrorText(DWORD code);

}  // namespace base
