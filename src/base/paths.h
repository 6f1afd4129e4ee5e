// Paths and directories, per platform.
#pragma once

#include <string>

#include "base/error.h"

namespace base {

#ifdef _WIN32
inline constexpr const char* kPathSeparator = "\\";
#else
inline constexpr const char* kPathSeparator = "/";
#endif

// The path made absolute (a relative one counts from the working
// directory) and cleaned of "." and ".." parts and doubled separators. On
// Windows, UNC paths (\\server\share\...) and extended-length paths
// (\\?\C:\...) keep their form.
std::string AbsoluteClean(const std::string& path);

#ifdef _WIN32
// The length of a path's root, the part that names no directory to make:
// "C:\\", "\\\\server\\share\\", "\\\\?\\C:\\", "\\\\?\\UNC\\server\\share\\", "\\";
// 0 for a relative path.
size_t PathRootLength(const std::string& path);
#endif

// Whether something other than a directory is at path.
bool IsFileEntry(const std::string& path);

// Creates the directory and its missing parents; an existing one keeps its
// mode. Errors read "mkdir <dir>: <reason>".
Result<> MakeDirectories(const std::string& dir);

}  // namespace base
