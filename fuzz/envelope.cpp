// Decoding the gateway's response envelope, and printing a decoded one: the
// printed envelope is always valid JSON and decodes to the same envelope.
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

  // Read back, the printed envelope says what the decoded one did.
  auto again = internal::client::DecodeResponse(printed);
  fuzz::Check(again.has_value(), "IndentedEnvelope output decodes");
  fuzz::Check(again->Code == resp->Code && again->Msg == resp->Msg && again->SubCode == resp->SubCode &&
                  again->ContextID == resp->ContextID,
              "IndentedEnvelope keeps code, msg, subCode and contextId");
  // An absent result prints as null.
  const std::string result = resp->Result.value_or("null");
  fuzz::Check(again->Result.has_value() &&
                  json::Marshal(*json::Parse(*again->Result)) == json::Marshal(*json::Parse(result)),
              "IndentedEnvelope keeps the result's value");
  return 0;
}
