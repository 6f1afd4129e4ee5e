#include "base/md5.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#if defined(CVL_LINKED_LIBRARIES)
#include <openssl/crypto.h>
#endif

#include "base/dynload.h"
#include "base/openssl_config.h"
#include "base/runtime_libraries.h"

namespace base {

namespace {

struct CryptoApi {
  decltype(&::EVP_Digest) EVP_Digest = nullptr;
  decltype(&::EVP_md5) EVP_md5 = nullptr;
  decltype(&::ERR_get_error) ERR_get_error = nullptr;
  decltype(&::ERR_error_string_n) ERR_error_string_n = nullptr;
  decltype(&::ERR_clear_error) ERR_clear_error = nullptr;
};

void Bind(Binder& bind, CryptoApi& api) {
  CVL_BIND(bind, api, EVP_Digest);
  CVL_BIND(bind, api, EVP_md5);
  CVL_BIND(bind, api, ERR_get_error);
  CVL_BIND(bind, api, ERR_error_string_n);
  CVL_BIND(bind, api, ERR_clear_error);
}

// libcrypto's reason for the last failure ("error:0308010C:digital envelope
// routines::unsupported" where a crypto policy leaves MD5 out), taking the
// whole error queue so that nothing of it is left for the TLS stack.
std::string LastCryptoError(const CryptoApi& api) {
  std::string reason;
  while (unsigned long code = api.ERR_get_error()) {
    if (!reason.empty()) continue;
    char text[256];
    api.ERR_error_string_n(code, text, sizeof text);
    reason = text;
  }
  return reason;
}

const Result<CryptoApi>& Crypto() {
  static const auto loaded = []() -> Result<CryptoApi> {
    // Before the library reads its configuration, and hangs on a FIFO.
    if (auto readable = OpenSslConfigReadable(); !readable) return std::unexpected(readable.error());
#if defined(CVL_LINKED_LIBRARIES)
    // The OpenSSL linked in is built to read its configuration only when
    // asked; the system's libcrypto reads it (OPENSSL_CONF, else its own
    // file) on first use, and so does this one: a policy that refuses MD5
    // is heeded alike. (Its own file is at a path that no system has.)
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
#endif
    return LoadLibrary<CryptoApi>(libraries::kCrypto, Bind);
  }();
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
  crypto->ERR_clear_error();  // what the thread's TLS work left there is no reason of ours
  const EVP_MD* md5 = crypto->EVP_md5();
  if (md5 == nullptr || crypto->EVP_Digest(data.data(), data.size(), out, &len, md5, nullptr) != 1 || len != 16) {
    std::string reason = LastCryptoError(*crypto);
    return Fail("libcrypto could not compute an MD5 digest" + (reason.empty() ? "" : ": " + reason));
  }
  Md5Digest digest;
  std::copy(out, out + 16, digest.begin());
  return digest;
}

}  // namespace base
