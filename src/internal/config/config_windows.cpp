// The Windows side of the configuration files: %USERPROFILE%, making the
// directory and replacing the file. Paths are UTF-8 in the program and
// UTF-16 at the API.
#include <windows.h>

#include <memory>
#include <string>

#include "base/wide_windows.h"
#include "base/winerror_windows.h"
#include "internal/config/config.h"
#include "internal/config/files.h"
#include "internal/config/replace.h"

namespace internal::config {

namespace {

base::Error SysError(const std::string& op, const std::string& path, DWORD code) {
  return base::Error(op + " " + path + ": " + base::WindowsErrorText(code));
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

struct HandleClose {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleClose>;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The end of the path component that starts at `from`, and of the separator
// after it.
size_t AfterComponent(const std::string& p, size_t from) {
  while (from < p.size() && !IsSeparator(p[from])) ++from;
  return from < p.size() ? from + 1 : from;
}

// The file a write to `path` lands in: the end of the chain of links that
// starts there (the user's own link to a dotfiles folder, say), or path
// itself when it names nothing yet or no link. (Wine shows a link's target's
// attributes, without the reparse point's, so a link is told by where
// opening the path leads.)
std::wstring FinalTarget(const std::wstring& path) {
  Handle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) {
    (void)h.release();
    return path;
  }
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h.get(), final_path.data(), static_cast<DWORD>(final_path.size()),
                                        FILE_NAME_NORMALIZED);
    if (n == 0) return path;
    if (n < final_path.size()) {
      final_path.resize(n);
      break;
    }
    final_path.resize(n);
  }
  // The same file under its full name is no link.
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return final_path;
  full.resize(n);
  auto bare = [](std::wstring_view p) {
    if (p.starts_with(L"\\\\?\\UNC\\")) return std::wstring(L"\\") + std::wstring(p.substr(7));
    if (p.starts_with(L"\\\\?\\")) return std::wstring(p.substr(4));
    return std::wstring(p);
  };
  const std::wstring a = bare(final_path), b = bare(full);
  bool same = a.size() == b.size() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                           static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
  return same ? path : final_path;
}

// The Windows steps of ReplaceAtomically, for the file `target` whose attributes
// are `attributes` (INVALID_FILE_ATTRIBUTES when there is none yet).
class WindowsReplace final : public ReplaceSteps {
 public:
  WindowsReplace(std::wstring target, DWORD attributes)
      : target_(std::move(target)), path_(base::Narrow(target_)), attributes_(attributes) {}

  base::Result<bool> Create() override {
    for (int attempt = 0;; ++attempt) {
      temp_ = base::Widen(DirectoryOf(path_) + "\\." + path_.substr(path_.find_last_of("\\/") + 1) + "." +
                          std::to_string(GetCurrentProcessId()) + "." + std::to_string(GetTickCount64() + attempt));
      HANDLE h = CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        file_.reset(h);
        return true;
      }
      DWORD code = GetLastError();
      if (code != ERROR_FILE_EXISTS || attempt == 8) return std::unexpected(SysError("open", path_, code));
    }
  }
  base::Result<> FillAndSync(const std::string& text) override {
    for (size_t done = 0; done < text.size();) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
      if (!WriteFile(file_.get(), text.data() + done, chunk, &written, nullptr))
        return base::Fail("While marshaling config: " + SysError("write", path_, GetLastError()).message);
      done += written;
    }
    if (!FlushFileBuffers(file_.get())) return std::unexpected(SysError("sync", path_, GetLastError()));
    return {};
  }
  base::Result<> CarryOver() override {
    file_.reset();
    // The old file's attributes (hidden, read-only) go to the new one, as
    // the old file's mode does on Linux.
    if (attributes_ != INVALID_FILE_ATTRIBUTES)
      (void)SetFileAttributesW(temp_.c_str(), (attributes_ & ~FILE_ATTRIBUTE_REPARSE_POINT) | FILE_ATTRIBUTE_ARCHIVE);
    return {};
  }
  base::Result<> Rename() override {
    // Windows replaces no read-only file (Linux replaces one in a directory
    // it may write to): the old file is made writable for the replacement,
    // and read-only again should that fail.
    const bool read_only = attributes_ != INVALID_FILE_ATTRIBUTES && (attributes_ & FILE_ATTRIBUTE_READONLY);
    if (read_only) (void)SetFileAttributesW(target_.c_str(), attributes_ & ~FILE_ATTRIBUTE_READONLY);
    if (!MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      DWORD code = GetLastError();
      if (read_only) (void)SetFileAttributesW(target_.c_str(), attributes_);
      return std::unexpected(SysError("rename", path_, code));
    }
    return {};
  }
  void Discard() override {
    file_.reset();
    (void)SetFileAttributesW(temp_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temp_.c_str());
  }
  // Create never gives false here: a directory that refuses new files
  // refuses the save.
  base::Result<> WriteInPlace(const std::string&) override {
    return base::Fail("open " + path_ + ": permission denied");
  }

 private:
  const std::wstring target_;
  const std::string path_;  // for messages
  const DWORD attributes_;
  std::wstring temp_;
  Handle file_;
};

}  // namespace

size_t PathRootLength(const std::string& p) {
  auto sep = [&](size_t i) { return i < p.size() && IsSeparator(p[i]); };
  if (sep(0) && sep(1)) {
    // \\?\ or \\.\ (extended-length or device), then a drive or UNC\server\share.
    if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && sep(3)) {
      if (p.compare(4, 3, "UNC") == 0 && sep(7)) return AfterComponent(p, AfterComponent(p, 8));
      return AfterComponent(p, 4);
    }
    return AfterComponent(p, AfterComponent(p, 2));  // \\server\share\ ...
  }
  if (p.size() >= 2 && p[1] == ':') return sep(2) ? 3 : 2;
  return sep(0) ? 1 : 0;
}

const char kHomeVariable[] = "USERPROFILE";
const char kNoHome[] = "%userprofile% is not defined";

std::string AbsoluteClean(const std::string& path) {
  std::wstring wide = base::Widen(path);
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return base::Narrow(full);
}

bool IsFileEntry(const std::string& path) {
  DWORD attributes = GetFileAttributesW(base::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

base::Result<> MakeDirectories(const std::string& dir) {
  // Each prefix ending before a separator, then the whole, after the root
  // (a drive, \\server\share, \\?\C:), which is there already.
  for (size_t pos = PathRootLength(dir); pos < dir.size();) {
    size_t next = dir.find_first_of("\\/", pos);
    std::string partial = dir.substr(0, next);
    pos = next == std::string::npos ? next : next + 1;
    if (partial.empty() || IsSeparator(partial.back())) continue;  // a doubled separator
    if (!CreateDirectoryW(base::Widen(partial).c_str(), nullptr)) {
      DWORD code = GetLastError();
      if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED)
        return std::unexpected(SysError("mkdir", partial, code));
    }
  }
  DWORD attributes = GetFileAttributesW(base::Widen(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(SysError("mkdir", dir, GetLastError()));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(SysError("mkdir", dir, ERROR_DIRECTORY));
  return {};
}

// A link stays a link: the file at its end is the one replaced, keeping its
// attributes.
base::Result<> WriteConfigFile(const std::string& given, const std::string& text) {
  std::wstring target = FinalTarget(base::Widen(given));
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return base::Fail("open " + base::Narrow(target) + ": is a directory");
  WindowsReplace steps(std::move(target), attributes);
  return ReplaceAtomically(steps, text);
}

}  // namespace internal::config
