/*
 * Reads a whole file into a string, or checks beforehand that this could work, on top of the
 * platform's open, stat, read and close calls. ReadFile tests the bound twice: against the
 * reported size, to fail before reading, and against the bytes that really arrive, since a file
 * can grow or report no size. After a successful open, both functions close the file on every
 * return path.
 */
#include "base/file.h"

#include "base/input_file.h"

namespace base {

Result<> CheckFile(const std::string& path, const ReadLimits& limits) {
  auto file = detail::OpenInput(path, /*nonblocking=*/true);
  if (!file) return std::unexpected(file.error());
  // The result is kept until the file is closed, so that one close serves the failed stat, the
  // refusals and success alike.
  auto info = detail::StatInput(*file, path);
  detail::CloseInput(*file);
  if (!info) return std::unexpected(info.error());
  if (limits.regular_only && !info->regular) return Fail("read " + path + ": not a regular file");
  if (limits.max_bytes && info->size > limits.max_bytes) return Fail("read " + path + ": file too large");
  return {};
}

Result<std::string> ReadFile(const std::string& path, const ReadLimits& limits) {
  auto file = detail::OpenInput(path, limits.regular_only);
  if (!file) return std::unexpected(file.error());
  auto fail = [&](Error e) {
    detail::CloseInput(*file);
    return std::unexpected(std::move(e));
  };
  if (limits.regular_only || (limits.max_bytes && file->size_known)) {
    auto info = detail::StatInput(*file, path);
    if (!info) return fail(info.error());
    if (limits.regular_only && !info->regular) return fail(Error("read " + path + ": not a regular file"));
    if (limits.max_bytes && info->size > limits.max_bytes) return fail(Error("read " + path + ": file too large"));
  }
  std::string data;
  char buf[65536];
  for (;;) {
    auto n = detail::ReadInput(*file, buf, sizeof buf, path);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    // Checked before appending, so that memory never grows past the bound.
    if (limits.max_bytes && *n > limits.max_bytes - data.size())
      return fail(Error("read " + path + ": file too large"));
    // The check above keeps data.size() within max_bytes, so its subtraction can't wrap: with a
    // bound of 10 and 8 bytes held, 2 more pass and 3 fail.
    data.append(buf, *n);
  }
  detail::CloseInput(*file);
  return data;
}

}  // namespace base
