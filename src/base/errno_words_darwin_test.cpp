// The words a user of the macOS build sees for the system's errors, by
// macOS's numbers: checked on every platform.
#include "base/errno_words_darwin.h"

#include <gtest/gtest.h>

namespace {

TEST(DarwinErrnoWords, AreMacosWordsByMacosNumbers) {
  struct Case {
    int err;  // macOS's number
    const char* words;
  } cases[] = {
      {0, "Undefined error: 0"},
      {1, "Operation not permitted"},             // EPERM
      {2, "No such file or directory"},           // ENOENT
      {6, "Device not configured"},               // ENXIO
      {13, "Permission denied"},                  // EACCES
      {17, "File exists"},                        // EEXIST
      {20, "Not a directory"},                    // ENOTDIR
      {21, "Is a directory"},                     // EISDIR
      {24, "Too many open files"},                // EMFILE
      {28, "No space left on device"},            // ENOSPC
      {30, "Read-only file system"},              // EROFS
      {35, "Resource temporarily unavailable"},   // EAGAIN
      {49, "Can't assign requested address"},     // EADDRNOTAVAIL
      {50, "Network is down"},                    // ENETDOWN
      {51, "Network is unreachable"},             // ENETUNREACH
      {54, "Connection reset by peer"},           // ECONNRESET
      {60, "Operation timed out"},                // ETIMEDOUT
      {61, "Connection refused"},                 // ECONNREFUSED
      {62, "Too many levels of symbolic links"},  // ELOOP
      {63, "File name too long"},                 // ENAMETOOLONG
      {65, "No route to host"},                   // EHOSTUNREACH
      {69, "Disc quota exceeded"},                // EDQUOT
      {106, "Interface output queue is full"},    // EQFULL, the last
      {107, "Unknown error: 107"},
      {-1, "Unknown error: -1"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::darwin::ErrnoWords(c.err), c.words) << c.err;
}

}  // namespace
