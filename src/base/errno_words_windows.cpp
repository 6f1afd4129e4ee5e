#include "base/errno_words.h"

#include <cstring>

namespace base {

// The C runtime's words, as the Windows build has always printed them.
std::string ErrnoWords(int err) { return std::strerror(err); }

}  // namespace base
