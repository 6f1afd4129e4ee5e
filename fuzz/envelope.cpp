// Decoding the gateway's response envelope, and printing a decoded one: the
// printed envelope is always valid JSON and decodes to the same envelope.
#include <cstdint>
#include <string>

#include "base/io.h"
#include "check.h"
#include "cmd/gateway_command.h"
#include "internal/client/api_client.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto resp = internal::client::DecodeResponse(fuzz::Text(data, size));
  if (!resp) return 0;
  std::string printed;
  base::Sink sink = base::StringSink(printed);
  cmd::gateway::WriteIndentedEnvelope(sink, *resp);
  fuzz::Check(json::Validate(printed).has_value(), "WriteIndentedEnvelope output validates");

  // Read back, the printed envelope says what the decoded one did.
  auto again = internal::client::DecodeResponse(printed);
  fuzz::Check(again.has_value(), "WriteIndentedEnvelope output decodes");
  fuzz::Check(again->Code == resp->Code && again->Msg == resp->Msg && again->SubCode == resp->SubCode &&
                  again->ContextID == resp->ContextID,
              "WriteIndentedEnvelope keeps code, msg, subCode and contextId");
  // An absent result prints as null.
  const std::string result = resp->Result.value_or("null");
  fuzz::Check(
      again->Result.has_value() && json::Marshal(*json::Parse(*again->Result)) == json::Marshal(*json::Parse(result)),
      "WriteIndentedEnvelope keeps the result's value");
  return 0;
}
