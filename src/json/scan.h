// Byte-level helpers shared by the readers and writers of the json module.
// Everything past IsSpace assumes the text already passed Validate.
#pragma once

#include <cstddef>
#include <string_view>

namespace json::detail {

inline bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// s[i] is the opening quote of a string; returns the index just past its
// closing quote.
inline size_t StringEnd(std::string_view s, size_t i) {
  ++i;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') return i + 1;
    i += (c == '\\') ? 2 : 1;
  }
  return s.size();
}

// s[i] starts a value; returns the index just past it. Iterative: a
// container is skipped by counting brackets outside of strings.
inline size_t ValueEnd(std::string_view s, size_t i) {
  char c = s[i];
  if (c == '"') return StringEnd(s, i);
  if (c == '{' || c == '[') {
    size_t depth = 0;
    while (i < s.size()) {
      c = s[i];
      if (c == '"') {
        i = StringEnd(s, i);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return s.size();
  }
  // Number or literal: runs until a delimiter.
  while (i < s.size()) {
    c = s[i];
    if (c == ',' || c == ']' || c == '}' || c == ':' || IsSpace(static_cast<unsigned char>(c))) break;
    ++i;
  }
  return i;
}

}  // namespace json::detail
