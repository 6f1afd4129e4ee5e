// Operating-system errors as messages: "<op> <path>: <reason>".
#pragma once

#include <cerrno>
#include <string>

#include "base/errno_words.h"
#include "base/error.h"

namespace base {

// The reason text of an errno value, starting with a small letter
// ("no such file or directory").
inline std::string ErrnoText(int err) {
  std::string text = ErrnoWords(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] + 32);
  return text;
}

inline Error SysError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + ErrnoText(err));
}

}  // namespace base
