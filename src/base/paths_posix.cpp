/*
 * Implements the path functions with POSIX calls and std::filesystem; failures in MakeDirectories
 * carry the path that caused them.
 */
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/paths.h"
#include "base/syserror.h"

namespace base {

std::string AbsoluteClean(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  // Purely textual: ".." drops the part before it without following symbolic links.
  return p.lexically_normal().string();
}

bool IsFileEntry(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Result<> MakeDirectories(const std::string& dir) {
  // Creates the directory and its missing parents; an existing one keeps its mode.
  std::string partial;
  for (size_t pos = 0; pos != std::string::npos;) {
    // Starting one past pos skips a leading slash: "/a/b" gives "/a", then "/a/b".
    size_t next = dir.find('/', pos + 1);
    partial = dir.substr(0, next);
    pos = next;
    if (partial.empty() || partial == "/") continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(SysError("mkdir", partial, errno));
  }
  // EEXIST above also covers a plain file of that name, so the final path is checked to be a
  // directory.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(SysError("mkdir", dir, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(SysError("mkdir", dir, ENOTDIR));
  return {};
}

}  // namespace base
