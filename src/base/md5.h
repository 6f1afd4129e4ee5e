// The MD5 digest (RFC 1321), from libcrypto on every platform: the
// system's, opened on first use, or the one linked in with the TLS stack
// (the static Linux build, Windows).
#pragma once

#include <array>
#include <string_view>

#include "base/error.h"

namespace base {

using Md5Digest = std::array<unsigned char, 16>;

// Whether digests can be made; the error names what is missing.
Result<> Md5Ready();
// The digest of `data`; fails as Md5Ready does.
Result<Md5Digest> Md5(std::string_view data);

}  // namespace base
