// Reading validated texts: raw views, string decoding and Parse.
#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"
#include "json/json.h"
#include "json/scan.h"

namespace json {

namespace {

using detail::SkipSpace;
using detail::StringEnd;
using detail::ValueEnd;

Kind KindOf(std::string_view text) {
  if (text.empty()) return Kind::Null;
  switch (text[0]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default: return Kind::Number;
  }
}

Raw RawAt(std::string_view s, size_t begin, size_t end) {
  std::string_view text = s.substr(begin, end - begin);
  return {KindOf(text), text};
}

// Shifts in one digit at a time, most significant first, so "4e2d" gives 0x4E2D. There is no
// bounds check: the caller must know that four hex digits start at i.
char32_t Hex4(std::string_view s, size_t i) {
  char32_t r = 0;
  for (size_t k = 0; k < 4; ++k) r = r << 4 | char32_t(base::HexValue(s[i + k]));
  return r;
}

bool IsHighSurrogate(char32_t r) { return r >= 0xD800 && r < 0xDC00; }
bool IsLowSurrogate(char32_t r) { return r >= 0xDC00 && r < 0xE000; }

// Appends the decoded contents of the string literal `lit` (quotes
// included).
void AppendDecoded(std::string& out, std::string_view lit) {
  if (lit.size() < 2) return;
  const std::string_view body = lit.substr(1, lit.size() - 2);
  const size_t n = body.size();
  // A first estimate, not a limit: escapes shrink when decoded, but a replacement character can
  // take more room than the byte it stands for.
  out.reserve(out.size() + n);
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (i < n && static_cast<unsigned char>(body[i]) < 0x80 && body[i] != '\\') ++i;
    out.append(body, run, i - run);
    if (i == n) break;

    if (body[i] != '\\') {
      base::Rune r = base::DecodeRune(body, i);
      // The byte here is 0x80 or above, and no valid UTF-8 character that high fits in one byte,
      // so width 1 means malformed input.
      if (r.width == 1) {
        base::AppendUtf8(out, base::kReplacementChar);
      } else {
        out.append(body, i, r.width);
      }
      i += r.width;
      continue;
    }

    char e = body[i + 1];
    i += 2;
    switch (e) {
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      default: out += e; continue;  // " \ /
    }
    char32_t r = Hex4(body, i);
    i += 4;
    if (IsHighSurrogate(r) && i + 6 <= n && body[i] == '\\' && body[i + 1] == 'u' &&
        IsLowSurrogate(Hex4(body, i + 2))) {
      r = 0x10000 + ((r - 0xD800) << 10) + (Hex4(body, i + 2) - 0xDC00);
      i += 6;
    } else if (IsHighSurrogate(r) || IsLowSurrogate(r)) {
      // Only the lone half has been consumed, so whatever follows it is decoded on its own in the
      // next round.
      r = base::kReplacementChar;
    }
    base::AppendUtf8(out, r);
  }
}

}  // namespace

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "unknown";
}

Raw RawOf(std::string_view valid_text) {
  size_t begin = SkipSpace(valid_text, 0);
  size_t end = valid_text.size();
  while (end > begin && detail::IsSpace(static_cast<unsigned char>(valid_text[end - 1]))) --end;
  return RawAt(valid_text, begin, end);
}

// Keys are decoded into owned strings, while values stay views into the object's text, which must
// outlive them. Repeated keys are all returned, in text order.
std::vector<RawMember> Members(Raw object) {
  std::vector<RawMember> out;
  std::string_view s = object.text;
  if (object.kind != Kind::Object || s.empty()) return out;
  size_t i = SkipSpace(s, 1);
  if (i >= s.size() || s[i] == '}') return out;
  for (;;) {
    size_t key_end = StringEnd(s, i);
    std::string key;
    AppendDecoded(key, s.substr(i, key_end - i));
    i = SkipSpace(s, SkipSpace(s, key_end) + 1);  // past ':'
    size_t value_end = ValueEnd(s, i);
    out.push_back({std::move(key), RawAt(s, i, value_end)});
    i = SkipSpace(s, value_end);
    if (i >= s.size() || s[i] != ',') break;
    i = SkipSpace(s, i + 1);
  }
  return out;
}

std::vector<Raw> Elements(Raw array) {
  std::vector<Raw> out;
  std::string_view s = array.text;
  if (array.kind != Kind::Array || s.empty()) return out;
  size_t i = SkipSpace(s, 1);
  if (i >= s.size() || s[i] == ']') return out;
  for (;;) {
    size_t end = ValueEnd(s, i);
    out.push_back(RawAt(s, i, end));
    i = SkipSpace(s, end);
    if (i >= s.size() || s[i] != ',') break;
    i = SkipSpace(s, i + 1);
  }
  return out;
}

// The kind is not checked here: the first and last bytes are dropped as quotes, so callers must
// pass a string value.
std::string StringValue(Raw str) {
  std::string out;
  AppendDecoded(out, str.text);
  return out;
}

base::Result<Value> Parse(std::string_view text) {
  // The loop below indexes the text and the stack unchecked, relying on this check to have ruled
  // out early ends and unbalanced brackets.
  if (auto ok = Validate(text); !ok) return std::unexpected(std::move(ok.error()));

  // Builds the value token by token; an open container waits on the stack
  // until its closing bracket, so nesting depth does not use the call stack.
  struct Open {
    Value container;
    std::string key;  // objects: the key whose value comes next
    bool want_key = false;
  };
  std::vector<Open> stack;
  Value result;
  bool done = false;

  auto complete = [&](Value v) {
    if (stack.empty()) {
      result = std::move(v);
      done = true;
      return;
    }
    Open& top = stack.back();
    if (auto* arr = std::get_if<Array>(&top.container.v)) {
      arr->push_back(std::move(v));
    } else {
      // A repeated key overwrites the earlier value, so the last one wins.
      std::get<Object>(top.container.v).insert_or_assign(std::move(top.key), std::move(v));
      top.key.clear();
    }
  };

  size_t i = 0;
  // Ends when a value completes with no container open; a validated text holds exactly one such
  // value, so i never runs past the end.
  while (!done) {
    i = SkipSpace(text, i);
    char c = text[i];
    switch (c) {
      case '{':
        stack.emplace_back().container.v.emplace<Object>();
        stack.back().want_key = true;
        ++i;
        break;
      case '[':
        stack.emplace_back().container.v.emplace<Array>();
        ++i;
        break;
      case '}':
      case ']': {
        // The container is moved out before its slot is destroyed, and popped before complete
        // runs, so that complete sees the parent on top, or an empty stack for the top-level
        // value.
        Value v = std::move(stack.back().container);
        stack.pop_back();
        ++i;
        complete(std::move(v));
        break;
      }
      case ',':
        if (std::holds_alternative<Object>(stack.back().container.v)) stack.back().want_key = true;
        ++i;
        break;
      case ':': ++i; break;
      case '"': {
        size_t end = StringEnd(text, i);
        std::string s;
        AppendDecoded(s, text.substr(i, end - i));
        i = end;
        // want_key tells a key from a string value, as both start with a quote; in arrays it stays
        // false.
        if (!stack.empty() && stack.back().want_key) {
          stack.back().key = std::move(s);
          stack.back().want_key = false;
        } else {
          complete(Value{std::move(s)});
        }
        break;
      }
      case 't':
        complete(Value{true});
        i += 4;
        break;
      case 'f':
        complete(Value{false});
        i += 5;
        break;
      case 'n':
        complete(Value{nullptr});
        i += 4;
        break;
      default: {
        size_t end = ValueEnd(text, i);
        complete(Value{Number{std::string(text.substr(i, end - i))}});
        i = end;
        break;
      }
    }
  }
  return result;
}

}  // namespace json
