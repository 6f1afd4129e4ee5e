// macOS's words for its error numbers, from the table errno_words_darwin.h,
// which the tests of every platform check.
#include <cerrno>

#include "base/errno_words.h"
#include "base/errno_words_darwin.h"

namespace base {

// The table is numbered as this system numbers its errors.
static_assert(ENOENT == 2 && EDEADLK == 11 && EAGAIN == 35 && ETIMEDOUT == 60 && ECONNREFUSED == 61 && ELOOP == 62 &&
              ENAMETOOLONG == 63 && EDQUOT == 69 && ENOSYS == 78 && ECANCELED == 89 && EILSEQ == 92 &&
              EOPNOTSUPP == 102 && EQFULL == 106 && ELAST == 106);

std::string ErrnoWords(int err) { return darwin::ErrnoWords(err); }

}  // namespace base
