/*
 * Computes MD5 through CNG. Md5Provider opens the algorithm on first use and shares its handle
 * between calls, while each Md5 call creates, feeds, finishes and destroys a hash object of its
 * own.
 */
#include "base/md5.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>

namespace base {

namespace {

// The MD5 provider of CNG, opened once for the process.
struct Provider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  Provider() {
    // A null handle marks the failure, for Md5Ready to report and the destructor to skip.
    if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_MD5_ALGORITHM, nullptr, 0) != 0) handle = nullptr;
  }
  ~Provider() {
    if (handle) BCryptCloseAlgorithmProvider(handle, 0);
  }
};

BCRYPT_ALG_HANDLE Md5Provider() {
  static const Provider provider;
  return provider.handle;
}

}  // namespace

Result<> Md5Ready() {
  if (!Md5Provider()) return Fail("the system's cryptography (CNG) offers no MD5");
  return {};
}

Result<Md5Digest> Md5(std::string_view data) {
  if (auto ready = Md5Ready(); !ready) return std::unexpected(ready.error());
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(Md5Provider(), &hash, nullptr, 0, nullptr, 0, 0) != 0)
    return Fail("CNG could not compute an MD5 digest");
  bool ok = true;
  while (ok && !data.empty()) {
    // CNG takes a 32-bit length: 5 GiB goes in as 4294967295 bytes, then 1073741825.
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(data.size(), ULONG_MAX));
    ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), chunk, 0) == 0;
    data.remove_prefix(chunk);
  }
  Md5Digest digest;
  ok = ok && BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
  // Runs before the result is looked at, so a failed hash is released too.
  BCryptDestroyHash(hash);
  if (!ok) return Fail("CNG could not compute an MD5 digest");
  return digest;
}

}  // namespace base
