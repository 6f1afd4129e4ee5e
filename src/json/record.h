// Typed records: decoding an object's members into the fields of a record
// through a table of bindings, and writing an object member by member in a
// fixed order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "json/json.h"

namespace json {

// The state of one decoding. Decoding goes on past a value of the wrong
// kind, so that every field that can be read is read; the first such error
// is the outcome.
class Decoding {
 public:
  // Whether a number's literal follows its kind in errors
  // ("cannot unmarshal number 1.5 into ..." rather than "... number into ...").
  explicit Decoding(bool number_text_in_errors = false) : number_text_(number_text_in_errors) {}

  // Records "json: cannot unmarshal <kind> into <where> of type <type>"
  // unless an error is already recorded.
  void WrongKind(Raw value, std::string_view where, std::string_view type);
  base::Result<> Outcome() const;

 private:
  bool number_text_;
  std::optional<base::Error> first_error_;
};

// Where the value of one key goes:
// - std::string*: a JSON string, decoded;
// - int64_t*: a JSON number written as an integer in the signed 64-bit range;
// - std::optional<std::string>*: the value's JSON text as it stands, any kind,
//   null included;
// - a function: called with the value (null included), for nested records
//   and lists.
// null leaves a string or integer field as it is.
using Target = std::variant<std::string*, int64_t*, std::optional<std::string>*,
                            std::function<void(Raw value, Decoding& decoding)>>;

struct Binding {
  std::string_view key;
  Target target;
};

// Decodes the members of `object` (an object value) into the bound targets.
// A member's key matches a binding's exactly or, when no key matches
// exactly, without regard to letter case; members matching no binding are
// skipped; a repeated key is decoded again, over the earlier value. Errors
// name the field as "<record>.<key>" with the binding's key.
void DecodeMembers(Raw object, std::string_view record, std::span<const Binding> bindings, Decoding& decoding);

// An integer literal within the signed 64-bit range; none for anything else
// (fractions and exponents included).
std::optional<int64_t> ParseInt64Literal(std::string_view text);

// Writes one JSON object into `out`, members in the order they are added,
// with the text rules of the writers above.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ObjectWriter& Text(std::string_view key, std::string_view value);
  ObjectWriter& Int(std::string_view key, int64_t value);
  // A member whose value is JSON text written by the caller.
  ObjectWriter& Json(std::string_view key, std::string_view json_text);
  // A member whose value the caller appends to the output next.
  std::string& Key(std::string_view key);
  // Ends the object.
  void Close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace json
