// Decoding the gateway's response envelope, and printing a decoded one: the
// printed envelope is always valid JSON.
#include <cstdint>
#include <string>

#include "check.h"
#include "cmd/api/present.h"
#include "internal/client/cvlopenapi.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto resp = internal::client::DecodeResponse(fuzz::Text(data, size));
  if (!resp) return 0;
  const std::string printed = cmd::api::IndentedEnvelope(*resp);
  fuzz::Check(json::Validate(printed).has_value(), "IndentedEnvelope output validates");
  return 0;
}
