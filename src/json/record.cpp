/*
 * Decodes an object's members into bound variables and writes objects member by member.
 * DecodeMembers looks up a binding for each member and visits its target with Apply, which stores
 * the value or reports a wrong kind to the shared Decoding. That state is passed in by the caller,
 * so nested records can report into the same one before Outcome is read. ObjectWriter appends
 * straight to the caller's string.
 */
#include "json/record.h"

#include "base/fold.h"
#include "base/integer.h"

namespace json {

void Decoding::WrongKind(Raw value, std::string_view where, std::string_view type) {
  if (first_error_) return;
  std::string what = KindName(value.kind);
  if (number_text_ && value.kind == Kind::Number) what += " " + std::string(value.text);
  first_error_ =
      base::Error("json: cannot unmarshal " + what + " into " + std::string(where) + " of type " + std::string(type));
}

base::Result<> Decoding::Outcome() const {
  if (first_error_) return std::unexpected(*first_error_);
  return {};
}

namespace {

// Two full passes, so an exact match further down the table beats a case-blind one above it.
const Binding* Match(const std::string& key, std::span<const Binding> bindings) {
  for (const Binding& b : bindings)
    if (key == b.key) return &b;
  for (const Binding& b : bindings)
    if (base::FoldEqual(key, b.key)) return &b;
  return nullptr;
}

// Applies one value to its target.
struct Apply {
  Raw value;
  const std::string& where;
  Decoding& decoding;

  void operator()(std::string* text) const {
    if (value.kind == Kind::Null) return;
    if (value.kind == Kind::String) *text = StringValue(value);
    else decoding.WrongKind(value, where, "string");
  }
  void operator()(int64_t* number) const {
    if (value.kind == Kind::Null) return;
    // Stays empty both for another kind and for a number such as 1.5 or one out of range, so both
    // give the same error.
    std::optional<int64_t> n;
    if (value.kind == Kind::Number) n = ParseInt64Literal(value.text);
    if (n) *number = *n;
    else decoding.WrongKind(value, where, "int64");
  }
  void operator()(std::optional<std::string>* raw) const { *raw = std::string(value.text); }
  void operator()(const std::function<void(Raw, Decoding&)>& fn) const { fn(value, decoding); }
};

}  // namespace

void DecodeMembers(Raw object, std::string_view record, std::span<const Binding> bindings, Decoding& decoding) {
  for (const RawMember& m : Members(object)) {
    const Binding* b = Match(m.key, bindings);
    if (!b) continue;
    const std::string where = std::string(record) + "." + std::string(b->key);
    std::visit(Apply{m.value, where, decoding}, b->target);
  }
}

std::optional<int64_t> ParseInt64Literal(std::string_view text) {
  bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  // The sign is handled apart because the magnitude of -9223372036854775808 is one more than int64
  // can hold as a positive number.
  auto magnitude = base::ParseMagnitude(text, 10);
  if (!magnitude) return std::nullopt;
  return base::SignedValue(negative, *magnitude);
}

std::string& ObjectWriter::Key(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  AppendString(out_, key);
  out_ += ':';
  // The value must be appended before the next Key or Close.
  return out_;
}

ObjectWriter& ObjectWriter::Text(std::string_view key, std::string_view value) {
  AppendString(Key(key), value);
  return *this;
}

ObjectWriter& ObjectWriter::Int(std::string_view key, int64_t value) {
  Key(key) += std::to_string(value);
  return *this;
}

ObjectWriter& ObjectWriter::Json(std::string_view key, std::string_view json_text) {
  Key(key) += json_text;
  return *this;
}

}  // namespace json
