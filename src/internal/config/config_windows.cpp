// The Windows side of the configuration files: %USERPROFILE%, making the
// directory and replacing the file. Paths are UTF-8 in the program and
// UTF-16 at the API.
#include <windows.h>

#include <memory>
#include <string>

#include "internal/config/config.h"
#include "internal/config/files.h"
#include "base/wide_windows.h"

namespace internal::config {

namespace {

// The reason of a Windows error code, in the words the program uses on
// every platform for the same cause.
std::string Reason(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file or directory";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return "file exists";
    case ERROR_DIRECTORY: return "not a directory";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "no space left on device";
    case ERROR_SHARING_VIOLATION: return "the file is in use by another process";
    case ERROR_FILENAME_EXCED_RANGE: return "file name too long";
    default: return "error " + std::to_string(code);
  }
}

base::Error SysError(const std::string& op, const std::string& path, DWORD code) {
  return base::Error(op + " " + path + ": " + Reason(code));
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

struct HandleClose {
  void operator()(HANDLE h) const { CloseHandle(h); }
};

}  // namespace

const char kHomeVariable[] = "USERPROFILE";
const char kNoHome[] = "%userprofile% is not defined";

bool IsFileEntry(const std::string& path) {
  DWORD attributes = GetFileAttributesW(base::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

base::Result<> MakeDirectories(const std::string& dir) {
  // Each prefix ending before a separator, then the whole; a drive ("C:")
  // or the start of a UNC path is there already.
  for (size_t pos = 0;;) {
    size_t next = dir.find_first_of("\\/", pos + 1);
    std::string partial = dir.substr(0, next);
    pos = next;
    bool root = partial.empty() || partial.back() == ':' || partial.find_first_not_of("\\/") == std::string::npos;
    if (!root && !CreateDirectoryW(base::Widen(partial).c_str(), nullptr)) {
      DWORD code = GetLastError();
      if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED) return std::unexpected(SysError("mkdir", partial, code));
    }
    if (next == std::string::npos) break;
  }
  DWORD attributes = GetFileAttributesW(base::Widen(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(SysError("mkdir", dir, GetLastError()));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(SysError("mkdir", dir, ERROR_DIRECTORY));
  return {};
}

// The text goes to a new file beside the old one, is flushed to disk, and
// the new file then takes the old one's place in one step, so that no
// moment shows a partly written file.
base::Result<> WriteConfigFile(const std::string& path, const std::string& text) {
  std::wstring target = base::Widen(path);
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return base::Fail("open " + path + ": is a directory");

  std::string temp_name;
  std::unique_ptr<void, HandleClose> file;
  for (int attempt = 0; !file; ++attempt) {
    temp_name = DirectoryOf(path) + "\\." + path.substr(path.find_last_of("\\/") + 1) + "." +
                std::to_string(GetCurrentProcessId()) + "." + std::to_string(GetTickCount64() + attempt);
    HANDLE h = CreateFileW(base::Widen(temp_name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file.reset(h);
      break;
    }
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS || attempt == 8) return std::unexpected(SysError("open", path, code));
  }
  auto fail = [&](base::Error error) {
    file.reset();
    DeleteFileW(base::Widen(temp_name).c_str());
    return std::unexpected(std::move(error));
  };
  for (size_t done = 0; done < text.size();) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
    if (!WriteFile(file.get(), text.data() + done, chunk, &written, nullptr))
      return fail(base::Error("While marshaling config: " + SysError("write", path, GetLastError()).message));
    done += written;
  }
  if (!FlushFileBuffers(file.get())) return fail(SysError("sync", path, GetLastError()));
  file.reset();
  if (!MoveFileExW(base::Widen(temp_name).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(SysError("rename", path, GetLastError()));
  return {};
}

}  // namespace internal::config
