// Adds a certificate to, or removes it from, the machine's store of trusted
// roots, as an administrator installing a company's root would:
//   cvl-root-store add|remove FILE.pem
// For the tests of the Windows build's default trust, run under wine in the
// wine prefix of the suite. (wine's crypt32 leaves a certificate deleted
// from a system store in the registry, so removing deletes the registry key
// of the certificate, named by its SHA-1 thumbprint, as Windows keeps it.)
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "cvl-root-store: %s failed: error %lu\n", what, GetLastError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "add" && std::string(argv[1]) != "remove")) {
    std::fprintf(stderr, "usage: cvl-root-store add|remove FILE.pem\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  const std::string text = pem.str();
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr))
    return Fail("reading the certificate");
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                            nullptr, nullptr))
    return Fail("reading the certificate");

  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (!store) return Fail("opening the machine's root store");
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
  if (!cert) return Fail("decoding the certificate");
  int status = 0;
  if (std::string(argv[1]) == "add") {
    if (!CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      status = Fail("adding the certificate");
  } else {
    BYTE hash[20];
    DWORD hash_size = sizeof hash;
    if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &hash_size)) {
      status = Fail("hashing the certificate");
    } else {
      std::wstring key = L"Software\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\";
      for (DWORD i = 0; i < hash_size; ++i) {
        wchar_t hex[3];
        std::swprintf(hex, 3, L"%02X", hash[i]);
        key += hex;
      }
      LSTATUS removed = RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
      if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) {
        SetLastError(static_cast<DWORD>(removed));
        status = Fail("removing the certificate");
      }
    }
  }
  CertFreeCertificateContext(cert);
  CertCloseStore(store, 0);
  return status;
}
