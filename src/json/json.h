// JSON reading and writing.
//
// Reading validates the whole input (RFC 8259) before anything is decoded.
// Numbers are kept as their literal text. Raw values are views into the
// input, so a member's text can be handed back byte for byte.
//
// Writing follows one set of text rules everywhere: compact unless indented
// on purpose, object keys of a Value in ascending byte order, <, >, &, U+2028
// and U+2029 escaped, other non-ASCII characters written as UTF-8, bytes that
// are not well-formed UTF-8 written as \ufffd.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace json {

// ---- Syntax -----------------------------------------------------------------

// Checks that `text` holds exactly one JSON value with only white space
// around it. Error texts:
//   "unexpected end of JSON input"
//   "invalid character 'x' looking for beginning of value" (and the other places)
//   "invalid character '[' exceeded max depth" (nesting deeper than 10000)
base::Result<> Validate(std::string_view text);

// ---- Raw values ---------------------------------------------------------------

enum class Kind { Null, Bool, Number, String, Array, Object };

// The name of a kind as used in messages: "null", "bool", "number", "string",
// "array", "object".
const char* KindName(Kind k);

// A view of one value inside a validated text: its kind and exact bytes.
struct Raw {
  Kind kind;
  std::string_view text;
};

struct RawMember {
  std::string key;  // decoded key
  Raw value;
};

// The top-level value of a text that passed Validate (white space around it
// removed).
Raw RawOf(std::string_view valid_text);
// The members of an object in input order, repeated keys included.
std::vector<RawMember> Members(Raw object);
// The elements of an array in order.
std::vector<Raw> Elements(Raw array);
// The decoded text of a string value: escapes resolved, surrogate pairs
// combined, unpaired surrogates and ill-formed UTF-8 bytes as U+FFFD.
std::string StringValue(Raw str);

// ---- Decoded values -------------------------------------------------------------

struct Value;
using Object = std::map<std::string, Value>;  // unique keys, byte order
using Array = std::vector<Value>;
struct Number {
  std::string text;  // the literal as written, digit for digit
};

struct Value {
  using Variant = std::variant<std::nullptr_t, bool, Number, std::string, Array, Object>;
  Variant v;

  // Value{x} and Value{} work as for a plain struct: x initializes v.
  Value() = default;
  // The constraint keeps Value itself away from this constructor, which the
  // linter does not see.
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Value> && std::is_constructible_v<Variant, T>)
  // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
  Value(T&& x) : v(std::forward<T>(x)) {}
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  // Takes nested arrays and objects apart without recursion, so dropping a
  // deeply nested value cannot run out of stack.
  ~Value();
};

// Validates then decodes. Repeated keys: the last occurrence wins.
base::Result<Value> Parse(std::string_view text);

// ---- Writing -----------------------------------------------------------------------

// Appends s as a JSON string literal (with the escapes described above).
void AppendString(std::string& out, std::string_view s);
// Compact text of a value; object keys in ascending byte order.
std::string Marshal(const Value& v);
// The same for an object held on its own (no copy into a Value).
std::string Marshal(const Object& obj);
// Removes white space between the tokens of a valid text; when escape_html,
// <, >, & become \u003c, \u003e, \u0026 and U+2028/U+2029 become \u2028 and
// \u2029. Everything else, member order and repeated keys included, is kept
// byte for byte.
std::string Compact(std::string_view valid_text, bool escape_html);
// Lays a valid text out with one line per member or element and `indent`
// per nesting level; empty containers stay {} and []. No escaping.
std::string Indent(std::string_view valid_text, std::string_view indent);

// Receives the output of IndentTo piece by piece; false stops the writing.
using PieceWriter = std::function<bool(std::string_view)>;
inline constexpr size_t kIndentPiece = size_t{64} * 1024;

// JSON text handed to a PieceWriter as it is made, in pieces of at most
// kIndentPiece bytes (a longer token copied from the input as it stands
// goes as one piece of its own): nothing of the output is held whole, also
// where escaping or indenting makes it many times larger than its input.
// Once the writer says stop, nothing more is written.
class PieceOut {
 public:
  explicit PieceOut(const PieceWriter& write);
  PieceOut(const PieceOut&) = delete;
  PieceOut& operator=(const PieceOut&) = delete;

  // Bytes as they stand.
  void Raw(std::string_view bytes);
  // `s` as a string literal, as AppendString writes it.
  void String(std::string_view s);
  // A valid text laid out as Indent lays it out, as the value of a member
  // at nesting level `depth`: its first token continues the current line,
  // its other lines are indented one level deeper than `depth`. With
  // escape_html, its strings are escaped as Compact(..., true) escapes them.
  void Indented(std::string_view valid_text, std::string_view indent, size_t depth, bool escape_html);
  // Hands on what is held. Call it at the end.
  void Flush();
  bool stopped() const { return stopped_; }

 private:
  // Writes `s` a segment at a time, each as `escape` appends it.
  void Segments(std::string_view s, void (*escape)(std::string&, std::string_view));

  const PieceWriter& write_;
  std::string buf_;
  std::string scratch_;  // one escaped segment of a string
  bool stopped_ = false;
};

// The same layout as Indent, handed to `write` as it is made, in pieces of
// at most kIndentPiece bytes (a longer string or number of the input goes
// as one piece). Deep nesting multiplies the size of the text (each line
// repeats the indent), so the whole of it is never held.
void IndentTo(std::string_view valid_text, std::string_view indent, const PieceWriter& write);

}  // namespace json
