// Proxy choice from the environment and the proxy password kept out of
// messages: rules of their own, the same on every platform.
#include "http/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>

#include "support/env.h"

namespace {

using Env = testsupport::EnvMap;

http::Getenv EnvOf(Env env) { return testsupport::MapEnv(std::move(env)); }

struct ProxyCase {
  const char* name;
  Env env;
  const char* url;
  const char* want;  // "" for a direct connection
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class ProxyChoice : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyChoice, FromEnvironment) {
  const ProxyCase& c = GetParam();
  auto target = http::ParseTarget(c.url);
  ASSERT_TRUE(target) << target.error().message;
  EXPECT_EQ(http::ProxyFor(EnvOf(c.env), *target), c.want);
}

const Env kSecure = {{"HTTPS_PROXY", "http://proxy:3128"}};
Env With(Env env, const std::string& k, const std::string& v) {
  env[k] = v;
  return env;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyChoice,
    ::testing::Values(
        ProxyCase{"upper", kSecure, "https://open.corvella.com/x", "http://proxy:3128"},
        ProxyCase{"lower", {{"https_proxy", "http://low:1"}}, "https://open.corvella.com/", "http://low:1"},
        ProxyCase{"empty_upper_is_unset",
                  {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:1"}},
                  "https://open.corvella.com/",
                  "http://low:1"},
        ProxyCase{"upper_wins",
                  {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}},
                  "https://open.corvella.com/",
                  "http://up:1"},
        ProxyCase{
            "no_scheme_is_http", {{"HTTPS_PROXY", "proxy:3128"}}, "https://open.corvella.com/", "http://proxy:3128"},
        ProxyCase{"https_proxy_scheme_kept",
                  {{"HTTPS_PROXY", "https://proxy:443"}},
                  "https://a.example/",
                  "https://proxy:443"},
        ProxyCase{"http_proxy_not_for_https", {{"HTTP_PROXY", "http://h:1"}}, "https://open.corvella.com/", ""},
        ProxyCase{"http_url",
                  {{"HTTP_PROXY", "http://h:1"}, {"HTTPS_PROXY", "http://s:1"}},
                  "http://open.corvella.com/",
                  "http://h:1"},
        ProxyCase{"http_url_lower", {{"http_proxy", "h:2"}}, "http://open.corvella.com/", "http://h:2"},
        ProxyCase{"all_proxy_ignored",
                  {{"ALL_PROXY", "http://a:1"}, {"all_proxy", "http://a:1"}},
                  "https://open.corvella.com/",
                  ""},
        ProxyCase{"localhost", kSecure, "https://localhost:8443/", ""},
        ProxyCase{"loopback_v4", kSecure, "https://127.0.0.2/", ""},
        ProxyCase{"loopback_v6", kSecure, "https://[::1]:8443/", ""},
        ProxyCase{"localhost_subdomain_proxied", kSecure, "https://cvl.localhost/", "http://proxy:3128"},
        ProxyCase{"no_proxy_star", With(kSecure, "NO_PROXY", "*"), "https://open.corvella.com/", ""},
        ProxyCase{"no_proxy_domain_covers_sub", With(kSecure, "NO_PROXY", "corvella.com"), "https://open.corvella.com/",
                  ""},
        ProxyCase{"no_proxy_domain_covers_itself", With(kSecure, "NO_PROXY", "corvella.com"), "https://corvella.com/",
                  ""},
        ProxyCase{"no_proxy_dot_only_sub", With(kSecure, "NO_PROXY", ".corvella.com"), "https://corvella.com/",
                  "http://proxy:3128"},
        ProxyCase{"no_proxy_dot_sub", With(kSecure, "NO_PROXY", ".corvella.com"), "https://open.corvella.com/", ""},
        ProxyCase{"no_proxy_star_dot", With(kSecure, "NO_PROXY", "*.corvella.com"), "https://open.corvella.com/", ""},
        ProxyCase{"no_proxy_label_boundary", With(kSecure, "NO_PROXY", "vella.com"), "https://open.corvella.com/",
                  "http://proxy:3128"},
        ProxyCase{"no_proxy_list_spaces_case", With(kSecure, "NO_PROXY", "other.example , OPEN.Corvella.com"),
                  "https://open.corvella.com/", ""},
        ProxyCase{"no_proxy_port_other", With(kSecure, "NO_PROXY", "open.corvella.com:8443"),
                  "https://open.corvella.com/", "http://proxy:3128"},
        ProxyCase{"no_proxy_port_same", With(kSecure, "NO_PROXY", "open.corvella.com:8443"),
                  "https://open.corvella.com:8443/", ""},
        ProxyCase{"no_proxy_lower", With(With(kSecure, "NO_PROXY", ""), "no_proxy", "open.corvella.com"),
                  "https://open.corvella.com/", ""},
        ProxyCase{"no_proxy_ip", With(kSecure, "NO_PROXY", "10.1.2.3"), "https://10.1.2.3/", ""},
        ProxyCase{"no_proxy_cidr_in", With(kSecure, "NO_PROXY", "10.0.0.0/8"), "https://10.200.0.1/", ""},
        ProxyCase{"no_proxy_cidr_out", With(kSecure, "NO_PROXY", "10.0.0.0/8"), "https://11.0.0.1/",
                  "http://proxy:3128"},
        ProxyCase{"no_proxy_cidr_v6", With(kSecure, "NO_PROXY", "2001:db8::/32"), "https://[2001:db8::5]/", ""},
        ProxyCase{"nothing_set", Env{}, "https://open.corvella.com/", ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ParseTarget, RejectsOtherSchemes) {
  auto t = http::ParseTarget("ftp://open.corvella.com/x");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "unsupported protocol scheme \"ftp\"");
}

// A user name or password with a NUL byte can't go to the proxy (the TLS
// library would drop the proxy silently): refused; anything else is for the
// library to take or refuse.
TEST(UsableProxy, RefusesANulInTheCredentials) {
  const char* const refused[] = {"http://u%00:p@127.0.0.1:3128", "socks5h://u:p%00@127.0.0.1:1080",
                                 "http://u:p%00q@h:1", "u%00@h:1"};
  for (const char* proxy : refused) {
    SCOPED_TRACE(proxy);
    auto usable = http::UsableProxy(proxy);
    ASSERT_FALSE(usable);
    EXPECT_EQ(usable.error().message, "proxy URL: a NUL byte (%00) in its user name or password");
  }
  const char* const taken[] = {
      "", "http://127.0.0.1:3128", "http://u:p@h:1", "http://u:p%01%40@h:1", "http://h:1/%00", "http://u%2500:p@h:1"};
  for (const char* proxy : taken) EXPECT_TRUE(http::UsableProxy(proxy)) << proxy;
}

TEST(RedactProxy, HidesThePasswordOnly) {
  struct Case {
    const char* proxy;
    const char* message;
    const char* want;
  };
  const Case cases[] = {
      {"http://user:hunter2@[bad", "Unsupported proxy syntax in 'http://user:hunter2@[bad'",
       "Unsupported proxy syntax in 'http://user:xxxxx@[bad'"},
      {"http://user:p@ss@[bad", "in 'http://user:p@ss@[bad'; p@ss", "in 'http://user:xxxxx@[bad'; xxxxx"},
      {"http://user:hun%40ter2@h:1", "'http://user:hun%40ter2@h:1' hun@ter2 hun%40ter2",
       "'http://user:xxxxx@h:1' xxxxx xxxxx"},
      {"http://:only@h:1", "at 'http://:only@h:1'", "at 'http://:xxxxx@h:1'"},
      {"user:pw@h:1", "see user:pw@h:1", "see user:xxxxx@h:1"},
      // Nothing secret: left alone.
      {"http://user@h:3128", "at 'http://user@h:3128'", "at 'http://user@h:3128'"},
      {"http://user:@h:3128", "at 'http://user:@h:3128'", "at 'http://user:@h:3128'"},
      {"http://[::1]:3128", "at 'http://[::1]:3128'", "at 'http://[::1]:3128'"},
      {"", "Could not resolve host: open.corvella.com", "Could not resolve host: open.corvella.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    EXPECT_EQ(http::RedactProxy(c.message, c.proxy), c.want);
  }
}

}  // namespace
