/*
 * Feeds bodies to DecodeResponse from one table. A case with an error text must fail with exactly
 * that message; the others must decode, and every field of the Response is then compared, those a
 * case leaves out against their defaults.
 */
#include "internal/client/envelope.h"

#include <gtest/gtest.h>

#include <string>

namespace internal::client {
namespace {

TEST(Envelope, Decoding) {
  struct Case {
    std::string body;
    std::string error;  // empty: decodes
    int64_t code = 0;
    std::string msg, sub, ctx;
    // Unset means that the member must be absent; a body with "result":null must give the text
    // null instead.
    std::optional<std::string> result;
  };
  // Member names match whatever their case, and of two code members the later wins (1, then 2),
  // while a null msg leaves the a before it standing. The code must be written as a plain integer:
  // 200.0 and 2e2 fail although whole, and 9223372036854775808 is one above the int64 maximum.
  const Case cases[] = {
      {R"({"code":500,"msg":"x"})", "", 500, "x"},
      {R"({"CODE":7,"Msg":"m","SUBCODE":"s","ContextId":"c","Result":[1, 2]})", "", 7, "m", "s", "c", "[1, 2]"},
      {R"({"code":1,"code":2,"msg":"a","msg":null})", "", 2, "a"},
      {R"({"result":null})", "", 0, "", "", "", "null"},
      {R"({"result":{"a" : "<&>"} ,"other":1})", "", 0, "", "", "", R"({"a" : "<&>"})"},
      {R"({"msg":"\u00e9\ud800x\u4e2d"})", "", 0, "\xC3\xA9\xEF\xBF\xBDx\xE4\xB8\xAD"},
      {"{\"msg\":\"a\xFF\"}", "", 0, "a\xEF\xBF\xBD"},
      {"null", ""},
      {" {\"code\":-9223372036854775808} ", "", INT64_MIN},
      {"", "unexpected end of JSON input"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {R"({"code":"200"})", "json: cannot unmarshal string into Response.code of type int64"},
      {R"({"code":200.0})", "json: cannot unmarshal number 200.0 into Response.code of type int64"},
      {R"({"code":2e2})", "json: cannot unmarshal number 2e2 into Response.code of type int64"},
      {R"({"code":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into Response.code of type int64"},
      {R"({"code":true})", "json: cannot unmarshal bool into Response.code of type int64"},
      {R"({"msg":1,"subCode":{}})", "json: cannot unmarshal number 1 into Response.msg of type string"},
      {"[]", "json: cannot unmarshal array into Response"},
      {"\"x\"", "json: cannot unmarshal string into Response"},
      {"{} {}", "invalid character '{' after top-level value"},
  };
  for (const Case& c : cases) {
    auto r = DecodeResponse(c.body);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().message, c.error) << c.body;
      continue;
    }
    ASSERT_TRUE(r) << c.body << ": " << r.error().message;
    EXPECT_EQ(r->Code, c.code) << c.body;
    EXPECT_EQ(r->Msg, c.msg) << c.body;
    EXPECT_EQ(r->SubCode, c.sub) << c.body;
    EXPECT_EQ(r->ContextID, c.ctx) << c.body;
    EXPECT_EQ(r->Result, c.result) << c.body;
  }
}

}  // namespace
}  // namespace internal::client
