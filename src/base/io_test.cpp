#include "base/io.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// A sink over a device that fails its second write.
TEST(Sink, KeepsItsFirstErrorAndWritesNothingAfterIt) {
  std::string written;
  int calls = 0;
  Sink sink([&](std::string_view bytes) -> Result<> {
    if (++calls == 2) return Fail("write /dev/stdout: no space left on device");
    written.append(bytes);
    return {};
  });
  EXPECT_TRUE(sink.Write("a"));
  EXPECT_FALSE(sink.failed());
  EXPECT_FALSE(sink.Write("b"));
  auto later = sink.Write("c");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "write /dev/stdout: no space left on device");
  ASSERT_TRUE(sink.failed());
  EXPECT_EQ(sink.failed()->message, "write /dev/stdout: no space left on device");
  EXPECT_EQ(written, "a");  // nothing after the gap
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace base
