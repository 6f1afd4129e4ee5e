/*
 * Decodes the gateway's JSON envelope into a Response. Both entry points run the same steps, which
 * check the text, fill the plain members and hand back the result as a view into the body. They
 * part only in how that view becomes a string of its own: copied out, or carved from the caller's
 * buffer.
 */
#include "internal/client/envelope.h"

#include <utility>

#include "json/json.h"
#include "json/record.h"

namespace internal::client {

namespace {

// Decodes the envelope but for its result, whose text is left where it lies
// in `body`: `result` is set to it when the member is there.
base::Result<Response> DecodeEnvelope(std::string_view body, std::optional<std::string_view>& result) {
  if (auto valid = json::Validate(body); !valid) return std::unexpected(valid.error());
  json::Raw top = json::RawOf(body);
  Response resp;
  if (top.kind == json::Kind::Null) return resp;
  if (top.kind != json::Kind::Object)
    return base::Fail("json: cannot unmarshal " + std::string(json::KindName(top.kind)) + " into Response");
  auto take_result = [&result](json::Raw value, json::Decoding&) { result = value.text; };
  const json::Binding fields[] = {
      {"code", &resp.Code},           {"msg", &resp.Msg}, {"subCode", &resp.SubCode}, {"result", take_result},
      {"contextId", &resp.ContextID},
  };
  json::Decoding decoding(/*number_text_in_errors=*/true);
  json::DecodeMembers(top, "Response", fields, decoding);
  if (auto ok = decoding.Outcome(); !ok) return std::unexpected(ok.error());
  return resp;
}

}  // namespace

base::Result<Response> DecodeOwnedResponse(std::string& body) {
  std::optional<std::string_view> result;
  auto resp = DecodeEnvelope(body, result);
  if (!resp || !result) return resp;
  // The offsets are taken before the move, since the view may no longer point at valid text after
  // it.
  const size_t begin = static_cast<size_t>(result->data() - body.data());
  const size_t size = result->size();
  std::string text = std::move(body);
  // The tail goes first, so that begin still counts from the old front: for {"result":[1]} begin
  // is 10 and size 3, and erasing from 13 and then the first 10 leaves [1].
  text.erase(begin + size);
  text.erase(0, begin);
  resp->Result = std::move(text);
  return resp;
}

base::Result<Response> DecodeResponse(std::string_view body) {
  std::optional<std::string_view> result;
  auto resp = DecodeEnvelope(body, result);
  if (resp && result) resp->Result = std::string(*result);
  return resp;
}

}  // namespace internal::client
