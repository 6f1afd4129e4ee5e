// Windows paths: the roots of drive, UNC and extended-length paths.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "support/scratch.h"

namespace base {
namespace {

// Drive and UNC cases show forward slashes turned round, doubled ones merged and ".." resolved;
// the extended-length case must come back unchanged.
TEST(WindowsPaths, AbsoluteCleanKeepsTheFormOfTheRoot) {
  testsupport::ScratchDir scratch("cvl-paths");
  // A real directory of this machine, for the extended-length case.
  const std::string root = scratch.Utf8();
  const struct {
    std::string in, out;
  } cases[] = {
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:/a//b/", "C:\\a\\b\\"},
      {"\\\\?\\" + root + "\\x", "\\\\?\\" + root + "\\x"},
      {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(AbsoluteClean(c.in), c.out) << c.in;
}

TEST(WindowsPaths, RootsAreNoDirectoriesToMake) {
  const struct {
    const char* path;
    size_t root;
  } cases[] = {
      {"C:\\Users\\me", 3},
      {"C:", 2},
      {"\\Users\\me", 1},
      {".cvl-cli", 0},
      {"\\\\server\\share\\me\\.cvl-cli", 15},
      {"\\\\server\\share", 14},
      {"//server/share/me", 15},
      {"\\\\?\\C:\\Users\\me", 7},
      {"\\\\?\\UNC\\server\\share\\me", 21},
      {"\\\\.\\C:\\x", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(PathRootLength(c.path), c.root) << c.path;
}

}  // namespace
}  // namespace base
