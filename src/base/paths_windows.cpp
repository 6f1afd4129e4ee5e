// Paths and directories on Windows (paths.h): UTF-8 in the program, UTF-16
// at the API.
#include <windows.h>

#include <string>

#include "base/paths.h"
#include "base/wide_windows.h"
#include "base/winerror_windows.h"

namespace base {

namespace {

Error SysError(const std::string& op, const std::string& path, DWORD code) {
  return Error(op + " " + path + ": " + WindowsErrorText(code));
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The end of the path component that starts at `from`, and of the separator
// after it.
size_t AfterComponent(const std::string& p, size_t from) {
  while (from < p.size() && !IsSeparator(p[from])) ++from;
  return from < p.size() ? from + 1 : from;
}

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

std::string AbsoluteClean(const std::string& path) {
  std::wstring wide = Widen(path);
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return Narrow(full);
}

bool IsFileEntry(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Result<> MakeDirectories(const std::string& dir) {
  // Each prefix ending before a separator, then the whole, after the root
  // (a drive, \\server\share, \\?\C:), which is there already.
  for (size_t pos = PathRootLength(dir); pos < dir.size();) {
    size_t next = dir.find_first_of("\\/", pos);
    std::string partial = dir.substr(0, next);
    pos = next == std::string::npos ? next : next + 1;
    if (partial.empty() || IsSeparator(partial.back())) continue;  // a doubled separator
    if (!CreateDirectoryW(Widen(partial).c_str(), nullptr)) {
      DWORD code = GetLastError();
      if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED)
        return std::unexpected(SysError("mkdir", partial, code));
    }
  }
  DWORD attributes = GetFileAttributesW(Widen(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(SysError("mkdir", dir, GetLastError()));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(SysError("mkdir", dir, ERROR_DIRECTORY));
  return {};
}

}  // namespace base
