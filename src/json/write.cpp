// Writing JSON: string literals, Marshal, Compact and Indent.
//
// None of these recurse: Compact and Indent walk the text once, Marshal keeps
// its own stack. They are used on large untrusted documents.
#include <algorithm>
#include <array>
#include <variant>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "json/json.h"
#include "json/scan.h"

namespace json {

namespace {

using detail::IsSpace;
using detail::StringEnd;

// ASCII bytes AppendString copies unchanged.
constexpr std::array<bool, 256> kPlainAscii = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();

bool IsLineOrParagraphSeparator(char32_t r) { return r == 0x2028 || r == 0x2029; }

// Appends the string literal s (quotes included) with <, >, & and
// U+2028/U+2029 escaped; everything else is copied.
void AppendHtmlEscaped(std::string& out, std::string_view s) {
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* esc = nullptr;
    size_t width = 1;
    switch (s[i]) {
      case '<': esc = "\\u003c"; break;
      case '>': esc = "\\u003e"; break;
      case '&': esc = "\\u0026"; break;
      case '\xE2':
        if (i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
          esc = s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          width = 3;
        }
        break;
      default: break;
    }
    if (!esc) continue;
    out.append(s, run, i - run);
    out += esc;
    i += width - 1;
    run = i + 1;
  }
  out.append(s, run, s.size() - run);
}

// Writes a value with an explicit stack of open containers, so nesting depth
// does not use the call stack.
struct Open {
  const Array* array = nullptr;    // null for an object
  size_t next = 0;                 // elements or members written so far
  Object::const_iterator it, end;  // objects: the next member
};

// Writes `pending` (when set) and then closes everything open on `stack`.
void MarshalTo(std::string& out, const Value* pending, std::vector<Open> stack) {
  for (;;) {
    if (pending) {
      const auto& v = pending->v;
      pending = nullptr;
      if (const Array* arr = std::get_if<Array>(&v)) {
        out += '[';
        if (arr->empty()) {
          out += ']';
        } else {
          stack.push_back({arr, 0, {}, {}});
        }
      } else if (const Object* obj = std::get_if<Object>(&v)) {
        out += '{';
        if (obj->empty()) {
          out += '}';
        } else {
          stack.push_back({nullptr, 0, obj->begin(), obj->end()});
        }
      } else if (std::holds_alternative<std::nullptr_t>(v)) {
        out += "null";
      } else if (const bool* b = std::get_if<bool>(&v)) {
        out += *b ? "true" : "false";
      } else if (const Number* num = std::get_if<Number>(&v)) {
        out += num->text;
      } else {
        AppendString(out, std::get<std::string>(v));
      }
    }
    if (stack.empty()) return;
    Open& top = stack.back();
    if (top.array) {
      if (top.next == top.array->size()) {
        out += ']';
        stack.pop_back();
        continue;
      }
      if (top.next) out += ',';
      pending = &(*top.array)[top.next++];
    } else {
      if (top.it == top.end) {
        out += '}';
        stack.pop_back();
        continue;
      }
      if (top.next++) out += ',';
      AppendString(out, top.it->first);
      out += ':';
      pending = &top.it->second;
      ++top.it;
    }
  }
}

}  // namespace

namespace {

// The inside of the string literal of s: AppendString without the quotes.
// Text cut where a character begins (never before a continuation byte)
// comes out the same piece by piece as whole.
void AppendStringContent(std::string& out, std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Copy the longest run that needs no escape.
    size_t run = i;
    while (i < n) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (kPlainAscii[c]) {
        ++i;
        continue;
      }
      if (c >= 0x80) {
        base::Rune r = base::DecodeRune(s, i);
        if (r.width > 1 && !IsLineOrParagraphSeparator(r.value)) {
          i += r.width;
          continue;
        }
      }
      break;
    }
    out.append(s, run, i - run);
    if (i == n) break;

    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      base::Rune r = base::DecodeRune(s, i);
      if (r.width == 1) {
        out += "\\ufffd";
      } else {
        out += r.value == 0x2028 ? "\\u2028" : "\\u2029";
      }
      i += r.width;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:  // other control characters and < > &
        out += "\\u00";
        base::AppendHex(out, c, 2);
        break;
    }
  }
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  AppendStringContent(out, s);
  out += '"';
}

std::string Marshal(const Value& v) {
  std::string out;
  MarshalTo(out, &v, {});
  return out;
}

std::string Marshal(const Object& obj) {
  std::string out = "{";
  if (obj.empty()) return out + "}";
  MarshalTo(out, nullptr, {Open{nullptr, 0, obj.begin(), obj.end()}});
  return out;
}

std::string Compact(std::string_view valid_text, bool escape_html) {
  const std::string_view s = valid_text;
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      size_t end = StringEnd(s, i);
      if (escape_html) {
        AppendHtmlEscaped(out, s.substr(i, end - i));
      } else {
        out.append(s, i, end - i);
      }
      i = end;
    } else if (IsSpace(static_cast<unsigned char>(c))) {
      ++i;
    } else {
      size_t run = i;
      while (i < s.size() && s[i] != '"' && !IsSpace(static_cast<unsigned char>(s[i]))) ++i;
      out.append(s, run, i - run);
    }
  }
  return out;
}

namespace {

// How much of a string is escaped at a time: its escaped form (at most six
// bytes for each) stays below kIndentPiece.
constexpr size_t kEscapeSegment = kIndentPiece / 8;

// The end of the segment of s that starts at `from`: at most kEscapeSegment
// bytes on, moved forward to where a character begins.
size_t SegmentEnd(std::string_view s, size_t from) {
  size_t end = std::min(s.size(), from + kEscapeSegment);
  while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
  return end;
}

}  // namespace

PieceOut::PieceOut(const PieceWriter& write) : write_(write) { buf_.reserve(kIndentPiece); }

void PieceOut::Raw(std::string_view bytes) {
  if (stopped_) return;
  if (buf_.size() + bytes.size() > kIndentPiece) Flush();
  if (bytes.size() >= kIndentPiece) {
    if (!stopped_ && !write_(bytes)) stopped_ = true;
  } else {
    buf_.append(bytes);
  }
}

void PieceOut::Flush() {
  if (!stopped_ && !buf_.empty() && !write_(buf_)) stopped_ = true;
  buf_.clear();
}

void PieceOut::Segments(std::string_view s, void (*escape)(std::string&, std::string_view)) {
  for (size_t i = 0; i < s.size() && !stopped_;) {
    size_t end = SegmentEnd(s, i);
    scratch_.clear();
    escape(scratch_, s.substr(i, end - i));
    Raw(scratch_);
    i = end;
  }
}

void PieceOut::String(std::string_view s) {
  Raw("\"");
  Segments(s, AppendStringContent);
  Raw("\"");
}

void PieceOut::Indented(std::string_view valid_text, std::string_view indent, size_t depth, bool escape_html) {
  const std::string_view s = valid_text;
  // The indent repeated as deep as the text has gone: each line takes its
  // start from it, however deep it is.
  std::string pad;
  auto newline = [&](size_t level) {
    const size_t width = level * indent.size();
    while (pad.size() < width) pad += indent;
    Raw("\n");
    Raw(std::string_view(pad).substr(0, width));
  };
  const size_t base = depth;
  size_t i = 0;
  while (i < s.size() && !stopped_) {
    char c = s[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r': ++i; break;
      case '"': {
        size_t end = StringEnd(s, i);
        if (escape_html) {
          Segments(s.substr(i, end - i), AppendHtmlEscaped);  // the literal, <, >, & and U+2028/9 escaped
        } else {
          Raw(s.substr(i, end - i));
        }
        i = end;
        break;
      }
      case '{':
      case '[': {
        size_t next = detail::SkipSpace(s, i + 1);
        if (next < s.size() && (s[next] == '}' || s[next] == ']')) {
          const char empty[] = {c, s[next]};  // an empty container stays on one line
          Raw(std::string_view(empty, 2));
          i = next + 1;
        } else {
          Raw(std::string_view(&s[i], 1));
          newline(++depth);
          i = next;
        }
        break;
      }
      case '}':
      case ']':
        depth = depth > base ? depth - 1 : base;
        newline(depth);
        Raw(std::string_view(&s[i], 1));
        ++i;
        break;
      case ',':
        Raw(",");
        newline(depth);
        ++i;
        break;
      case ':':
        Raw(": ");
        ++i;
        break;
      default: {
        size_t end = detail::ValueEnd(s, i);
        Raw(s.substr(i, end - i));
        i = end;
        break;
      }
    }
  }
}

void IndentTo(std::string_view valid_text, std::string_view indent, const PieceWriter& write) {
  PieceOut out(write);
  out.Indented(valid_text, indent, 0, false);
  out.Flush();
}

std::string Indent(std::string_view valid_text, std::string_view indent) {
  std::string out;
  out.reserve(valid_text.size() + valid_text.size() / 2);
  IndentTo(valid_text, indent, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

}  // namespace json
