// What the configuration code needs of the file system, per platform.
#pragma once

#include <string>

#include "base/error.h"

namespace internal::config {

// The variable naming the user's home directory, and the error when it is
// unset or empty.
extern const char kHomeVariable[];
extern const char kNoHome[];

#ifdef _WIN32
inline constexpr const char* kSeparator = "\\";
#else
inline constexpr const char* kSeparator = "/";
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
base::Result<> MakeDirectories(const std::string& dir);

}  // namespace internal::config
