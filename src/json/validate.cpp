// Syntax check of a JSON text.
//
// A single forward pass with an explicit stack of open containers, so deep
// nesting costs heap, not call stack. Each error names the first byte that
// cannot continue the text and the place it was found in.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/quote.h"
#include "json/json.h"
#include "json/scan.h"

namespace json {

namespace {

constexpr size_t kMaxDepth = 10000;

enum Container : uint8_t { kInArray, kInObject };

// Bytes that stand for themselves inside a string literal.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 256; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool IsHex(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::unexpected<base::Error> Invalid(unsigned char c, std::string_view context) {
  std::string msg = "invalid character ";
  msg += base::QuoteRune(char32_t(c));
  msg += ' ';
  msg += context;
  return base::Fail(std::move(msg));
}

std::unexpected<base::Error> EndOfInput() { return base::Fail("unexpected end of JSON input"); }

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // s[i] is the opening quote; returns the index past the closing quote.
  base::Result<size_t> String(size_t i) const {
    const size_t n = s_.size();
    ++i;
    for (;;) {
      while (i < n && kPlainStringByte[At(i)]) ++i;
      if (i == n) return EndOfInput();
      unsigned char c = At(i);
      if (c == '"') return i + 1;
      if (c != '\\') return Invalid(c, "in string literal");
      if (++i == n) return EndOfInput();
      c = At(i++);
      switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': continue;
        case 'u':
          for (int k = 0; k < 4; ++k, ++i) {
            if (i == n) return EndOfInput();
            if (!IsHex(At(i))) return Invalid(At(i), "in \\u hexadecimal character escape");
          }
          continue;
        default: return Invalid(c, "in string escape code");
      }
    }
  }

  // s[i] is '-' or a digit; returns the index past the number. The byte
  // that ends a number belongs to whatever encloses it.
  base::Result<size_t> Number(size_t i) const {
    const size_t n = s_.size();
    if (At(i) == '-') {
      if (++i == n) return EndOfInput();
      if (!IsDigit(At(i))) return Invalid(At(i), "in numeric literal");
    }
    if (At(i) == '0') {
      ++i;
    } else {
      while (i < n && IsDigit(At(i))) ++i;
    }
    if (i < n && At(i) == '.') {
      if (++i == n) return EndOfInput();
      if (!IsDigit(At(i))) return Invalid(At(i), "after decimal point in numeric literal");
      while (i < n && IsDigit(At(i))) ++i;
    }
    if (i < n && (At(i) == 'e' || At(i) == 'E')) {
      if (++i == n) return EndOfInput();
      if (At(i) == '+' || At(i) == '-') {
        if (++i == n) return EndOfInput();
      }
      if (!IsDigit(At(i))) return Invalid(At(i), "in exponent of numeric literal");
      while (i < n && IsDigit(At(i))) ++i;
    }
    return i;
  }

  // s[i] is the first letter of `word`; returns the index past the word.
  base::Result<size_t> Literal(size_t i, std::string_view word) const {
    for (size_t k = 1; k < word.size(); ++k) {
      if (i + k == s_.size()) return EndOfInput();
      if (s_[i + k] != word[k]) {
        std::string context = "in literal ";
        context += word;
        context += " (expecting '";
        context += word[k];
        context += "')";
        return Invalid(At(i + k), context);
      }
    }
    return i + word.size();
  }

  unsigned char At(size_t i) const { return static_cast<unsigned char>(s_[i]); }

 private:
  std::string_view s_;
};

}  // namespace

base::Result<> Validate(std::string_view text) {
  // What the next token may be. Value/Key forbid a closing bracket (after a
  // comma); the *OrClose forms allow it (right after the opening bracket).
  enum class Expect { Value, ValueOrClose, Key, KeyOrClose, Colon, AfterValue };

  const Scanner scan(text);
  const size_t n = text.size();
  std::vector<Container> stack;
  Expect expect = Expect::Value;
  size_t i = 0;

  for (;;) {
    i = detail::SkipSpace(text, i);

    if (expect == Expect::AfterValue) {
      if (stack.empty()) {
        if (i == n) return {};
        return Invalid(scan.At(i), "after top-level value");
      }
      if (i == n) return EndOfInput();
      unsigned char c = scan.At(i++);
      if (stack.back() == kInObject) {
        if (c == ',') {
          expect = Expect::Key;
        } else if (c == '}') {
          stack.pop_back();
        } else {
          return Invalid(c, "after object key:value pair");
        }
      } else {
        if (c == ',') {
          expect = Expect::Value;
        } else if (c == ']') {
          stack.pop_back();
        } else {
          return Invalid(c, "after array element");
        }
      }
      continue;
    }

    if (i == n) return EndOfInput();
    unsigned char c = scan.At(i);

    if (expect == Expect::Colon) {
      if (c != ':') return Invalid(c, "after object key");
      ++i;
      expect = Expect::Value;
      continue;
    }
    if (expect == Expect::KeyOrClose || expect == Expect::Key) {
      if (c == '}' && expect == Expect::KeyOrClose) {
        ++i;
        stack.pop_back();
        expect = Expect::AfterValue;
        continue;
      }
      if (c != '"') return Invalid(c, "looking for beginning of object key string");
      auto end = scan.String(i);
      if (!end) return std::unexpected(std::move(end.error()));
      i = *end;
      expect = Expect::Colon;
      continue;
    }
    if (c == ']' && expect == Expect::ValueOrClose) {
      ++i;
      stack.pop_back();
      expect = Expect::AfterValue;
      continue;
    }

    // The beginning of a value.
    base::Result<size_t> end;
    switch (c) {
      case '{':
      case '[':
        if (stack.size() >= kMaxDepth)
          return base::Fail(std::string("invalid character ") + (c == '{' ? "'{'" : "'['") + " exceeded max depth");
        stack.push_back(c == '{' ? kInObject : kInArray);
        ++i;
        expect = c == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
        continue;
      case '"': end = scan.String(i); break;
      case 't': end = scan.Literal(i, "true"); break;
      case 'f': end = scan.Literal(i, "false"); break;
      case 'n': end = scan.Literal(i, "null"); break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': end = scan.Number(i); break;
      default: return Invalid(c, "looking for beginning of value");
    }
    if (!end) return std::unexpected(std::move(end.error()));
    i = *end;
    expect = Expect::AfterValue;
  }
}

}  // namespace json
