// Replacing a file on Windows: its attributes carry over, and a link of
// the user's stays a link.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/atomic_write.h"
#include "base/wide_windows.h"
#include "support/scratch.h"

namespace base {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::wstring& path) {
  std::ifstream in(fs::path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class WindowsFilesTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir scratch_{"cvl-files"};
  const std::wstring root_ = scratch_.path().wstring();
};

// The file replaced keeps its attributes; a read-only one is replaced and
// stays read-only, as a file of mode 0444 does on Linux (it once lost the
// attribute).
TEST_F(WindowsFilesTest, ReplacedFileKeepsItsAttributes) {
  for (DWORD attributes : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_READONLY},
                           DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY}}) {
    SCOPED_TRACE(attributes);
    const std::wstring file = root_ + L"\\config.yaml";
    (void)SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::ofstream(fs::path(file), std::ios::binary) << "app_key: old\n";
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), attributes));
    auto written = WriteFileAtomically(Narrow(file), "app_key: new\n");
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(Slurp(file), "app_key: new\n");
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;
    EXPECT_EQ(GetFileAttributesW(file.c_str()) & kept, attributes);
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(root_)), fs::directory_iterator()), 1);
    (void)SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// The user's own link stays a link: the file at its end gets the new text.
// (Wine makes no link here, though it follows those made on its host: the
// end-to-end suite covers that.)
TEST_F(WindowsFilesTest, WritesThroughTheUsersLink) {
  const std::wstring dotfiles = root_ + L"\\dotfiles", dir = root_ + L"\\.cvl-cli";
  fs::create_directories(fs::path(dotfiles));
  fs::create_directories(fs::path(dir));
  const std::wstring real = dotfiles + L"\\cvl.yaml", link = dir + L"\\config.yaml";
  std::ofstream(fs::path(real), std::ios::binary) << "app_key: old\n";
  if (!CreateSymbolicLinkW(link.c_str(), real.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no symbolic links made here";
  for (const char* text : {"app_key: new\n", "app_key: newer\n"}) {
    auto written = WriteFileAtomically(Narrow(link), text);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(Slurp(real), text);  // so the link is still there
  }
}

}  // namespace
}  // namespace base
