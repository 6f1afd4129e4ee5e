#include "base/errno_words.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "base/syserror.h"

namespace {

// strerror_r's words, in either of its forms: glibc's, which returns them,
// and POSIX's, which fills the buffer.
[[maybe_unused]] std::string Filled(int status, const char* buf) { return status == 0 ? buf : "(failed)"; }
[[maybe_unused]] std::string Filled(const char* words, const char* /*buf*/) { return words; }

#if defined(__GLIBC__)
// Every number the kernel has, and some beyond, worded as glibc words it.
TEST(ErrnoWords, AreTheCLibrarysWordsForEveryNumber) {
  for (int err = -2; err <= 200; ++err) {
    SCOPED_TRACE(err);
    EXPECT_EQ(base::ErrnoWords(err), std::strerror(err));
  }
}
#endif

// Where musl words an error otherwise, the program's words stay glibc's;
// in the static build the C library's own functions give them too.
TEST(ErrnoWords, StayTheSameWhateverTheCLibrary) {
  struct Case {
    int err;
    const char* words;
  } cases[] = {
      {ELOOP, "Too many levels of symbolic links"},
      {ETIMEDOUT, "Connection timed out"},
      {EHOSTUNREACH, "No route to host"},
      {ENAMETOOLONG, "File name too long"},
      {EMFILE, "Too many open files"},
      {EBUSY, "Device or resource busy"},
      {0, "Success"},
      {41, "Unknown error 41"},
      {-1, "Unknown error -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(base::ErrnoWords(c.err), c.words);
    EXPECT_STREQ(std::strerror(c.err), c.words);
    char buf[64];
    EXPECT_EQ(Filled(strerror_r(c.err, buf, sizeof buf), buf), c.words);
  }
  EXPECT_EQ(base::ErrnoText(ELOOP), "too many levels of symbolic links");
  EXPECT_EQ(base::SysError("open", "/x", ENOENT).message, "open /x: no such file or directory");
}

}  // namespace
