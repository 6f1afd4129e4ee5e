// Replacing a file on Windows (atomic_write.h). Paths are UTF-8 in the
// program and UTF-16 at the API.
#include <windows.h>

#include <memory>
#include <string>

#include "base/atomic_write.h"
#include "base/replace_steps.h"
#include "base/wide_windows.h"
#include "base/winerror_windows.h"

namespace base {

namespace {

Error SysError(const std::string& op, const std::string& path, DWORD code) {
  return Error(op + " " + path + ": " + WindowsErrorText(code));
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

struct HandleClose {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleClose>;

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
class WindowsReplace final : public detail::ReplaceSteps {
 public:
  WindowsReplace(std::wstring target, DWORD attributes, std::string write_error_prefix)
      : target_(std::move(target)),
        path_(Narrow(target_)),
        attributes_(attributes),
        prefix_(std::move(write_error_prefix)) {}

  Result<bool> Create() override {
    for (int attempt = 0;; ++attempt) {
      temp_ = Widen(DirectoryOf(path_) + "\\." + path_.substr(path_.find_last_of("\\/") + 1) + "." +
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
  Result<> FillAndSync(const std::string& text) override {
    for (size_t done = 0; done < text.size();) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
      if (!WriteFile(file_.get(), text.data() + done, chunk, &written, nullptr))
        return Fail(prefix_ + SysError("write", path_, GetLastError()).message);
      done += written;
    }
    if (!FlushFileBuffers(file_.get())) return std::unexpected(SysError("sync", path_, GetLastError()));
    return {};
  }
  Result<> CarryOver() override {
    file_.reset();
    // The old file's attributes (hidden, read-only) go to the new one, as
    // the old file's mode does on Linux.
    if (attributes_ != INVALID_FILE_ATTRIBUTES)
      (void)SetFileAttributesW(temp_.c_str(), (attributes_ & ~FILE_ATTRIBUTE_REPARSE_POINT) | FILE_ATTRIBUTE_ARCHIVE);
    return {};
  }
  Result<> Rename() override {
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
  Result<> WriteInPlace(const std::string&) override { return Fail("open " + path_ + ": permission denied"); }

 private:
  const std::wstring target_;
  const std::string path_;  // for messages
  const DWORD attributes_;
  const std::string prefix_;
  std::wstring temp_;
  Handle file_;
};

}  // namespace

// A link stays a link: the file at its end is the one replaced, keeping its
// attributes.
Result<> WriteFileAtomically(const std::string& given, const std::string& text, const AtomicWriteOptions& opts) {
  std::wstring target = FinalTarget(Widen(given));
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Fail("open " + Narrow(target) + ": is a directory");
  WindowsReplace steps(std::move(target), attributes, opts.write_error_prefix);
  return detail::ReplaceAtomically(steps, text);
}

}  // namespace base
