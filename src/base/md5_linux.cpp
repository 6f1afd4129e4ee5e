/*
 * Computes MD5 with a libcrypto loaded at run time. Crypto binds the two functions needed into a
 * table, Md5Ready reports whether that worked, and Md5 calls through the table.
 */
#include "base/md5.h"

#include <openssl/evp.h>

#include "base/dynload.h"
#include "base/runtime_libraries.h"

namespace base {

namespace {

struct CryptoApi {
  decltype(&::EVP_Digest) EVP_Digest = nullptr;
  decltype(&::EVP_md5) EVP_md5 = nullptr;
};

void Bind(Binder& bind, CryptoApi& api) {
  bind("EVP_Digest", api.EVP_Digest);
  bind("EVP_md5", api.EVP_md5);
}

const Result<CryptoApi>& Crypto() {
  // Runs once, on first use; a failure is kept as well, so later calls return the same error.
  static const auto loaded = LoadLibrary<CryptoApi>(libraries::kCrypto, Bind);
  return loaded;
}

}  // namespace

Result<> Md5Ready() {
  if (!Crypto()) return std::unexpected(Crypto().error());
  return {};
}

Result<Md5Digest> Md5(std::string_view data) {
  const auto& crypto = Crypto();
  if (!crypto) return std::unexpected(crypto.error());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The length must match the 16 bytes copied below.
  if (crypto->EVP_Digest(data.data(), data.size(), out, &len, crypto->EVP_md5(), nullptr) != 1 || len != 16)
    return Fail("libcrypto could not compute an MD5 digest");
  Md5Digest digest;
  std::copy(out, out + 16, digest.begin());
  return digest;
}

}  // namespace base
