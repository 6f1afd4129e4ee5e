/*
 * Checks the signature, the form encoding, the timestamp and the decoding of replies without
 * sending anything. The signing tests give Sign a request and compare the result with the MD5 of a
 * string written out by hand, computed here through Digest and Md5Hex rather than through the
 * client's own digest function. The other tests call the free functions directly, with tables of
 * inputs and exact expected texts.
 */
#include "internal/client/cvlopenapi.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <cstdio>

#include "support/timezone.h"

namespace internal::client {
namespace {

#ifdef _WIN32
// The reference digest from another implementation than the program's
// (the legacy CryptoAPI; the program uses CNG).
void Digest(const std::string& s, unsigned char* d, unsigned int* n) {
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  // Goes in as the room in d and comes back as the number of bytes written.
  DWORD len = 16;
  *n = 0;
  // CRYPT_VERIFYCONTEXT asks for a temporary context, with no stored key container.
  if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return;
  if (CryptCreateHash(prov, CALG_MD5, 0, 0, &hash)) {
    // The count is set only after both calls succeed; otherwise it stays 0 and Md5Hex returns an
    // empty string.
    if (CryptHashData(hash, reinterpret_cast<const BYTE*>(s.data()), static_cast<DWORD>(s.size()), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, d, &len, 0))
      *n = len;
    // The hash belongs to the provider context, so it is destroyed before that is released.
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(prov, 0);
}
#else
void Digest(const std::string& s, unsigned char* d, unsigned int* n) {
  EVP_Digest(s.data(), s.size(), d, n, EVP_md5(), nullptr);
}
#endif

// Two digits per byte, with leading zeros kept: byte 0x0A gives "0a". An empty result cannot match
// a signature, so a failed reference digest fails the test.
std::string Md5Hex(const std::string& s) {
  unsigned char d[64];
  unsigned int n = 0;
  Digest(s, d, &n);
  std::string out;
  char buf[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    out += buf;
  }
  return out;
}

// Leaves ContentType and Version at their defaults, which the expected strings show as json and
// v1.0.
Request Sample() {
  Request r;
  r.Method = "erp.depart.query";
  r.AppKey = "AK";
  r.TimeStamp = "2025-03-07 09:05:30";
  r.BizContent = R"({"pageIndex":0,"pageSize":10})";
  return r;
}

// The signed text is the secret, then each key directly followed by its value, then the secret
// again, all in lower case. No separators stand between the parts.
TEST(Sign, SigningStringIsLowerCasedBeforeHashing) {
  struct Case {
    const char* name;
    std::string secret;
    Request req;
    std::string lowered;  // the signing string, written out by hand
  };
  Request upper_method = Sample();
  upper_method.Method = "ERP.DEPART.QUERY";
  Request empty_biz = Sample();
  empty_biz.BizContent = "";
  Request key_in_value = Sample();
  key_in_value.BizContent = R"({"contenttype":"x"})";
  Request unicode = Sample();
  // U+0130, U+212A, U+1E9E, U+023A, capital sigma at a word's end, Chinese.
  unicode.BizContent = "\xC4\xB0\xE2\x84\xAA\xE1\xBA\x9E\xC8\xBA\xCE\xA3 \xE9\x83\xA8";
  Request invalid = Sample();
  // Each bad byte gives its own U+FFFD: two for FF and C3, the bracket kept, then two for the
  // unfinished E4 B8.
  invalid.Method = "m\xFF\xC3(\xE4\xB8";  // stray byte, truncated sequences
  Request overlong = Sample();
  // The replacement is by byte here too: two for the overlong form, three for the surrogate and
  // four for the value beyond the range. The last three bytes are a valid U+FFFD and stay one
  // character, making ten in all.
  overlong.Method = "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xEF\xBF\xBD";

  const std::string tail = "contenttypejsonmethoderp.depart.querytimestamp2025-03-07 09:05:30versionv1.0";
  const Case cases[] = {
      {"worked example", "SeCrEt", Sample(),
       "secretappkeyakbizcontent{\"pageindex\":0,\"pagesize\":10}" + tail + "secret"},
      {"method in capitals", "SeCrEt", upper_method,
       "secretappkeyakbizcontent{\"pageindex\":0,\"pagesize\":10}" + tail + "secret"},
      {"empty bizcontent keeps its key", "s", empty_biz, "sappkeyakbizcontent" + tail + "s"},
      {"a key name inside a value", "s", key_in_value, "sappkeyakbizcontent{\"contenttype\":\"x\"}" + tail + "s"},
      {"simple case mapping", "s", unicode,
       "sappkeyakbizcontenti"
       "k"
       "\xC3\x9F"
       "\xE2\xB1\xA5"
       "\xCF\x83"
       " \xE9\x83\xA8" +
           tail + "s"},
      {"ill-formed bytes become U+FFFD", "s", invalid,
       "sappkeyakbizcontent{\"pageindex\":0,\"pagesize\":10}contenttypejsonmethodm\xEF\xBF\xBD\xEF\xBF\xBD("
       "\xEF\xBF\xBD\xEF\xBF\xBDtimestamp2025-03-07 09:05:30versionv1.0s"},
      {"overlong, surrogate, beyond U+10FFFF", "s", overlong,
       "sappkeyakbizcontent{\"pageindex\":0,\"pagesize\":10}contenttypejsonmethod"
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "\xEF\xBF\xBD"
       "timestamp2025-03-07 09:05:30versionv1.0s"},
  };
  for (const Case& c : cases) {
    // The client's AppKey differs from the request's to show that Sign reads the key from the
    // request.
    CorvellaApiClient client{.AppKey = "ignored", .AppSecret = c.secret};
    // value() throws when no digest could be made, so an error cannot pass as a signature.
    std::string sig = client.Sign(c.req).value();
    EXPECT_EQ(sig, Md5Hex(c.lowered)) << c.name;
    EXPECT_EQ(sig.find_first_not_of("0123456789abcdef"), std::string::npos) << c.name;
    EXPECT_EQ(sig.size(), 32u) << c.name;
  }
}

// PostDo sets Token before signing and Sign after it, so neither may change the result.
TEST(Sign, TokenAndPreviousSignDoNotEnter) {
  CorvellaApiClient client{.AppSecret = "x"};
  Request a = Sample();
  Request b = Sample();
  b.Token = "tok";
  b.Sign = "garbage";
  EXPECT_EQ(client.Sign(a).value(), client.Sign(b).value());
}

// The secret is part of the text that is lowered, so its case is lost before hashing.
TEST(Sign, SecretsDifferingOnlyInCaseSignAlike) {
  CorvellaApiClient lower{.AppSecret = "abc"}, upper{.AppSecret = "ABC"};
  EXPECT_EQ(lower.Sign(Sample()).value(), upper.Sign(Sample()).value());
}

TEST(Form, EscapesEachByte) {
  EXPECT_EQ(EncodeForm({{"appkey", "k"},
                        {"bizcontent", R"({"pageIndex":0,"pageSize":10})"},
                        {"contenttype", "json"},
                        {"method", "erp.depart.query"},
                        {"timestamp", "2025-03-07 09:05:30"},
                        {"version", "v1.0"}}),
            "appkey=k&bizcontent=%7B%22pageIndex%22%3A0%2C%22pageSize%22%3A10%7D&contenttype=json"
            "&method=erp.depart.query&timestamp=2025-03-07+09%3A05%3A30&version=v1.0");
  EXPECT_EQ(EncodeForm({{"v", "a b+c:部~-._*/\xFF"}}), "v=a+b%2Bc%3A%E9%83%A8~-._%2A%2F%FF");
  EXPECT_EQ(EncodeForm({}), "");
}

TEST(Timestamp, LocalWallClockZeroPadded) {
  testsupport::TimeZone zone("CST-8");
  using namespace std::chrono;
  // 2025-02-28 23:05:09 UTC is 1 March 07:05:09 at UTC+8.
  sys_seconds t = sys_days{year{2025} / 2 / 28} + hours{23} + minutes{5} + seconds{9};
  // A stamp 999 ms into the second still shows second 09, and the month, day and hour are padded
  // to two digits.
  EXPECT_EQ(FormatTimestamp(t + milliseconds{999}), "2025-03-01 07:05:09");
  sys_seconds late = sys_days{year{2025} / 12 / 31} + hours{15} + minutes{59} + seconds{55};
  EXPECT_EQ(FormatTimestamp(late), "2025-12-31 23:59:55");
}

// Member names match in any case, a repeated member takes the later value, and a null msg leaves
// the earlier one standing. Unknown members are skipped. A code must be a plain integer within
// int64, so 200.0 and 2e2 are refused although their values are whole.
TEST(Envelope, Decoding) {
  struct Case {
    std::string body;
    std::string error;  // empty: decodes
    int64_t code = 0;
    std::string msg, sub, ctx;
    // Empty when the reply has no result member; an explicit null is kept as the text "null".
    std::optional<std::string> result;
  };
  // Trailing members left out of a row take their defaults, so a bare "null" body expects code 0,
  // empty strings and no result. Where msg and subCode are both of the wrong type, the error names
  // msg, the first.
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
    // Compares the optionals themselves, so a missing result and a null one are told apart, and
    // inner spaces such as those in [1, 2] must be kept.
    EXPECT_EQ(r->Result, c.result) << c.body;
  }
}

}  // namespace
}  // namespace internal::client
