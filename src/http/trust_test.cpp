#include "http/trust.h"

#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/env.h"

namespace {

struct Case {
  const char* name;
  std::map<std::string, std::string> env;
  bool own_library;
  std::set<std::string> present;  // files, and directories ending in "/"
  std::optional<std::string> file, dir;
};

TEST(FindTrust, ChoosesTheFirstPlaceThatHolds) {
  const Case cases[] = {
      {"the variables win",
       {{"SSL_CERT_FILE", "/mine.pem"}},
       true,
       {"/etc/ssl/certs/ca-certificates.crt"},
       "/mine.pem",
       std::nullopt},
      {"a directory of the variables", {{"SSL_CERT_DIR", "/mine"}}, true, {}, std::nullopt, "/mine"},
      {"both variables", {{"SSL_CERT_FILE", "/a.pem"}, {"SSL_CERT_DIR", "/b"}}, false, {}, "/a.pem", "/b"},
      {"empty variables count as unset",
       {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}},
       true,
       {"/etc/ssl/cert.pem"},
       "/etc/ssl/cert.pem",
       std::nullopt},
      {"the system's library searches itself", {}, false, {"/etc/ssl/cert.pem"}, std::nullopt, std::nullopt},
      {"Debian before Fedora",
       {},
       true,
       {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/certs/ca-certificates.crt"},
       "/etc/ssl/certs/ca-certificates.crt",
       std::nullopt},
      {"files before directories",
       {},
       true,
       {"/etc/ssl/certs/", "/etc/ssl/ca-bundle.pem"},
       "/etc/ssl/ca-bundle.pem",
       std::nullopt},
      {"a directory where a file is looked for",
       {},
       true,
       {"/etc/ssl/cert.pem/", "/etc/pki/tls/certs/"},
       std::nullopt,
       "/etc/pki/tls/certs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::TrustSearch search{
        .getenv = testsupport::MapEnv(c.env),
        .own_library = c.own_library,
        .exists = [&](const std::string& path, bool is_dir) { return c.present.contains(is_dir ? path + "/" : path); }};
    auto got = http::FindTrust(search);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->file, c.file);
    EXPECT_EQ(got->dir, c.dir);
  }
}

// Windows: the variables as everywhere, else the certificate store, never
// a Linux path that happens to exist (under wine, the host's files).
TEST(FindTrust, TheSystemStoreWhereThereIsOne) {
  const std::set<std::string> present = {"/etc/ssl/certs/ca-certificates.crt"};
  auto search = [&](std::map<std::string, std::string> env) {
    return http::FindTrust({.getenv = testsupport::MapEnv(std::move(env)),
                            .own_library = true,
                            .system_store = true,
                            .exists = [&](const std::string& path, bool) { return present.contains(path); }});
  };
  auto store = search({{"SSL_CERT_FILE", ""}});
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->system_store);
  EXPECT_FALSE(store->file || store->dir || store->system_default());

  auto file = search({{"SSL_CERT_FILE", "C:\\ca.pem"}});
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->system_store);
  EXPECT_EQ(file->file, "C:\\ca.pem");
  auto dir = search({{"SSL_CERT_DIR", "C:\\certs"}});
  ASSERT_TRUE(dir);
  EXPECT_FALSE(dir->system_store);
  EXPECT_EQ(dir->dir, "C:\\certs");
}

TEST(FindTrust, NamesEveryPlaceSearchedWhenNoneHolds) {
  http::TrustSearch search{
      .getenv = testsupport::MapEnv({}), .own_library = true, .exists = [](const std::string&, bool) { return false; }};
  auto got = http::FindTrust(search);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "no CA certificates found: SSL_CERT_FILE and SSL_CERT_DIR are not set, and none of "
            "/etc/ssl/certs/ca-certificates.crt, /etc/pki/tls/certs/ca-bundle.crt, /etc/ssl/ca-bundle.pem, "
            "/etc/pki/tls/cacert.pem, /etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem, /etc/ssl/cert.pem, "
            "/etc/ssl/certs, /etc/pki/tls/certs exists; set SSL_CERT_FILE to a file of trusted certificates");
}

}  // namespace
