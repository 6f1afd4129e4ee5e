/*
 * Checks the client's signature against signing strings written out by hand. Md5Hex hashes such a
 * string through Digest, which has one form for Windows and one for other systems, and gives the
 * hexadecimal text to compare. Sample supplies a request that the table's cases vary by one field
 * at most. The other tests compare two signatures with each other and need no reference digest.
 */
#include "internal/client/api_client.h"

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
// (the legacy CryptoAPI; the program uses libcrypto).
void Digest(const std::string& s, unsigned char* d, unsigned int* n) {
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  DWORD len = 16;
  *n = 0;
  // The count is already 0, so a failure here or below gives an empty digest text, which fails the
  // comparison. CRYPT_VERIFYCONTEXT asks for no stored key container, as hashing needs none.
  if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return;
  if (CryptCreateHash(prov, CALG_MD5, 0, 0, &hash)) {
    // len goes in as the room in d and comes back as the number of bytes written, 16 for MD5.
    if (CryptHashData(hash, reinterpret_cast<const BYTE*>(s.data()), static_cast<DWORD>(s.size()), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, d, &len, 0))
      *n = len;
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(prov, 0);
}
#else
void Digest(const std::string& s, unsigned char* d, unsigned int* n) {
  EVP_Digest(s.data(), s.size(), d, n, EVP_md5(), nullptr);
}
#endif

std::string Md5Hex(const std::string& s) {
  unsigned char d[64];
  unsigned int n = 0;
  Digest(s, d, &n);
  std::string out;
  // Room for two digits and the closing null; %02x keeps a leading zero, so that byte 10 gives 0a.
  char buf[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    out += buf;
  }
  return out;
}

// ContentType and Version keep their defaults, json and v1.0, which the expected strings spell
// out.
Request Sample() {
  Request r;
  r.Method = "erp.depart.query";
  r.AppKey = "AK";
  r.TimeStamp = "2025-03-07 09:05:30";
  r.BizContent = R"({"pageIndex":0,"pageSize":10})";
  return r;
}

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
  invalid.Method = "m\xFF\xC3(\xE4\xB8";  // stray byte, truncated sequences
  Request overlong = Sample();
  overlong.Method = "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xEF\xBF\xBD";

  const std::string tail = "contenttypejsonmethoderp.depart.querytimestamp2025-03-07 09:05:30versionv1.0";
  // Each ill-formed byte gives a U+FFFD of its own: the nine bad bytes of overlong give nine, and
  // the valid U+FFFD after them stays as a tenth. The sigma becomes the ordinary small one, CF 83,
  // even at a word's end, as the mapping takes no account of its neighbours.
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
    // The client's own AppKey differs from the request's AK, to show that the signature takes the
    // request's.
    CorvellaApiClient client{.AppKey = "ignored", .AppSecret = c.secret};
    std::string sig = client.Sign(c.req).value();
    EXPECT_EQ(sig, Md5Hex(c.lowered)) << c.name;
    EXPECT_EQ(sig.find_first_not_of("0123456789abcdef"), std::string::npos) << c.name;
    EXPECT_EQ(sig.size(), 32u) << c.name;
  }
}

TEST(Sign, TokenAndPreviousSignDoNotEnter) {
  CorvellaApiClient client{.AppSecret = "x"};
  Request a = Sample();
  Request b = Sample();
  b.Token = "tok";
  b.Sign = "garbage";
  EXPECT_EQ(client.Sign(a).value(), client.Sign(b).value());
}

TEST(Sign, SecretsDifferingOnlyInCaseSignAlike) {
  // The secret is lower-cased together with the rest of the text, so abc and ABC give the same
  // string to hash.
  CorvellaApiClient lower{.AppSecret = "abc"}, upper{.AppSecret = "ABC"};
  EXPECT_EQ(lower.Sign(Sample()).value(), upper.Sign(Sample()).value());
}

}  // namespace
}  // namespace internal::client
