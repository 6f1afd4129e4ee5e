// The JSON reader and writer: Validate and Parse agree, the writers keep a
// valid text valid (and escaping keeps its value), and Marshal is a fixed
// point after one Parse.
#include <cstdint>
#include <string>

#include "check.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  auto valid = json::Validate(text);
  auto parsed = json::Parse(text);
  fuzz::Check(valid.has_value() == parsed.has_value(), "Parse accepts exactly what Validate accepts");
  if (!valid) return 0;

  const std::string compact = json::Compact(text, false);
  fuzz::Check(json::Validate(compact).has_value(), "Compact output validates");
  fuzz::Check(json::Validate(json::Compact(text, true)).has_value(), "Compact with escapes validates");
  const std::string indented = json::Indent(text, "  ");
  fuzz::Check(json::Validate(indented).has_value(), "Indent output validates");
  fuzz::Check(json::Compact(indented, false) == compact, "Indent only adds white space");

  const std::string marshalled = json::Marshal(*parsed);
  auto escaped = json::Parse(json::Compact(text, true));
  fuzz::Check(escaped.has_value() && json::Marshal(*escaped) == marshalled, "Compact with escapes keeps the value");

  auto again = json::Parse(marshalled);
  fuzz::Check(again.has_value(), "Marshal output parses");
  fuzz::Check(json::Marshal(*again) == marshalled, "Marshal(Parse(Marshal(v))) == Marshal(v)");
  return 0;
}
