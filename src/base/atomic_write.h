// Replacing a file's text whole, safely against readers and other users.
#pragma once

#include <string>

#include "base/error.h"

namespace base {

struct AtomicWriteOptions {
  // Put before the error of a failed write (a full disk, a file too large),
  // for the caller to say what was being saved.
  std::string write_error_prefix;
};

// Replaces the file at path with text: written to a new file beside it,
// flushed to disk and renamed over it, so that a reader sees the old text
// or the new, never a part. An existing file's mode (and owner, where that
// may be set) carries over, or on Windows its attributes (read-only and
// hidden among them); a new file gets 0644 before the umask. A symbolic
// link stays: the end of its chain is replaced, in its own directory, and
// created when missing. When that directory takes no new entries, a
// writable existing file is written in place. Nothing is written through a
// directory (the file's own, or the one at the end of its links) or a link
// that belongs to another user than us or root, nor through a directory
// that every user may write to without the sticky bit: "open <path>: <dir
// or link> belongs to another user", "open <path>: every user may write to
// <dir>". Other errors name the step: "open <file>: <reason>", "write
// ..." (after opts.write_error_prefix), "sync ...", "rename ..."; the old
// file is then untouched (put back as it was, when written in place), and
// no temporary file stays behind.
Result<> WriteFileAtomically(const std::string& path, const std::string& text, const AtomicWriteOptions& opts = {});

}  // namespace base
