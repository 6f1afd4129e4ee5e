#include "http/trust.h"

#include <filesystem>
#include <system_error>

namespace http {

base::Result<Trust> FindTrust(const TrustSearch& search) {
  Trust trust;
  trust.file = base::NonEmptyEnv(search.getenv, "SSL_CERT_FILE");
  trust.dir = base::NonEmptyEnv(search.getenv, "SSL_CERT_DIR");
  if (!trust.system_default() || !search.own_library) return trust;
  if (search.system_store) return Trust{.file = std::nullopt, .dir = std::nullopt, .system_store = true};

  for (const char* file : kStandardCaFiles)
    if (search.exists(file, false)) return Trust{.file = file, .dir = std::nullopt};
  for (const char* dir : kStandardCaDirs)
    if (search.exists(dir, true)) return Trust{.file = std::nullopt, .dir = dir};

  std::string searched;
  for (const char* file : kStandardCaFiles) searched += std::string(", ") + file;
  for (const char* dir : kStandardCaDirs) searched += std::string(", ") + dir;
  return base::Fail("no CA certificates found: SSL_CERT_FILE and SSL_CERT_DIR are not set, and none of " +
                    searched.substr(2) + " exists; set SSL_CERT_FILE to a file of trusted certificates");
}

bool PathExists(const std::string& path, bool is_dir) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return false;
  return is_dir ? std::filesystem::is_directory(status) : std::filesystem::is_regular_file(status);
}

}  // namespace http
