#include "base/fold.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Fold, KeysMatchWithoutRegardToCase) {
  // A table: one case a line.
  // clang-format off
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"pageSize", "PAGESIZE", true},
      {"pageSize", "pagesize", true},
      {"page_size", "pageSize", false},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},  // Été, éTÉ
      {"\xE2\x84\xAA", "k", true},                       // Kelvin sign and k
      {"\xCF\x82", "\xCE\xA3", true},                    // final sigma and capital sigma
      {"key", "keys", false},
      {"", "", true},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(FoldEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace base
