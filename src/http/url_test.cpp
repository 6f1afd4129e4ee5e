#include "http/url.h"

#include <gtest/gtest.h>

#include "http/proxy.h"

namespace http {
namespace {

TEST(ResolveUrl, ReferenceResolution) {
  // The normal and abnormal examples of RFC 3986, section 5.4, on its base.
  const char* base = "http://a/b/c/d;p?q";
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g;x?y#s", "http://a/b/c/g;x?y"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"HTTPS://Other:8443/x", "https://Other:8443/x"},
  };
  for (const auto& c : cases) {
    auto got = ResolveUrl(base, c.ref);
    ASSERT_TRUE(got) << c.ref << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.ref;
  }
  EXPECT_EQ(ResolveUrl("https://open.corvella.com", "/hop/1").value_or(""), "https://open.corvella.com/hop/1");
  EXPECT_FALSE(ResolveUrl(base, "/a b"));
  EXPECT_FALSE(ResolveUrl("/relative", "g"));
}

TEST(ParseTarget, Parts) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    const char* port;
  } cases[] = {
      {"https://open.corvella.com/x", "https", "open.corvella.com", "443"},
      {"HTTP://Open.Corvella.COM", "http", "open.corvella.com", "80"},
      {"https://user:p%40ss@host:0443/", "https", "host", "443"},
      {"https://a:b@c@host:8443?q", "https", "host", "8443"},
      {"http://[::1]:8080/", "http", "::1", "8080"},
      {"https://[FE80::1]/", "https", "fe80::1", "443"},
  };
  for (const auto& c : cases) {
    auto t = ParseTarget(c.url);
    ASSERT_TRUE(t) << c.url << ": " << t.error().message;
    EXPECT_EQ(t->scheme, c.scheme) << c.url;
    EXPECT_EQ(t->host, c.host) << c.url;
    EXPECT_EQ(t->port, c.port) << c.url;
  }
  for (const char* bad : {"https:///x", "https://host:99999/", "https://host:8o/", "https://[::1/", "https://[::1]x/",
                          "/relative", "https://ho st/"}) {
    EXPECT_FALSE(ParseTarget(bad)) << bad;
  }
}

}  // namespace
}  // namespace http
