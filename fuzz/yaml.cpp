// The configuration file's YAML: reading any document fails cleanly or
// succeeds, and every value written by WriteKey reads back unchanged.
#include <cstdint>
#include <string>

#include "check.h"
#include "internal/config/yamltext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(fuzz::Text(data, size));
  (void)internal::config::ReadTopLevel(input);

  const std::string document = internal::config::WriteKey("app_key", input);
  auto values = internal::config::ReadTopLevel(document);
  if (!values) std::fprintf(stderr, "%s\n--- read error: %s\n", document.c_str(), values.error().message.c_str());
  fuzz::Check(values.has_value(), "WriteKey output reads");
  auto it = values->find("app_key");
  fuzz::Check(it != values->end(), "WriteKey output holds app_key");
  fuzz::Check(it->second == input, "WriteKey value reads back unchanged");
  return 0;
}
