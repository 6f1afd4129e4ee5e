// Where the certificates a TLS peer is checked against come from.
//
// SSL_CERT_FILE and SSL_CERT_DIR, when either is set, replace every other
// source. Otherwise a TLS library of the system's own knows its system's
// certificates; one built into the program does not. On Windows it is then
// given the system's certificate store (the roots a user or their company
// installed in Windows); on Linux (the static build) the first of the
// standard places below that exists: the bundle files first, then the
// directories, of the major Linux distributions.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/env.h"
#include "base/error.h"

namespace http {

struct Trust {
  std::optional<std::string> file;                                        // a PEM bundle
  std::optional<std::string> dir;                                         // a directory of hashed PEM files
  bool system_store = false;                                              // Windows' certificate store
  bool system_default() const { return !file && !dir && !system_store; }  // the library's own
};

// The bundle files, in the order they are tried.
inline constexpr const char* kStandardCaFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo, Arch, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
    "/etc/ssl/ca-bundle.pem",                             // openSUSE, SLES
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7 and later, Amazon Linux
    "/etc/ssl/cert.pem",                                  // Alpine
};
// Then the directories.
inline constexpr const char* kStandardCaDirs[] = {
    "/etc/ssl/certs",      // SLES 10 and 11
    "/etc/pki/tls/certs",  // Fedora, RHEL
};

struct TrustSearch {
  base::Getenv getenv;
  // Whether the TLS library is the program's own, which knows no place.
  bool own_library = false;
  // Whether the system has a certificate store for the program's own
  // library to read (Windows); else the standard places are searched.
  bool system_store = false;
  // Whether a file (is_dir false) or directory exists at the path.
  std::function<bool(const std::string& path, bool is_dir)> exists;
};

// The trust of the next connection; fails naming every place searched when
// the program's own library would have none.
base::Result<Trust> FindTrust(const TrustSearch& search);

// Whether a regular file (or, for is_dir, a directory) is at the path,
// following links.
bool PathExists(const std::string& path, bool is_dir);

}  // namespace http
