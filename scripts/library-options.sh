# Sourced by scripts/static-deps.sh, windows-deps.sh and macos-deps.sh: how
# OpenSSL and libcurl are trimmed for the builds that link them in, one list
# for every platform, so that TLS, proxies and every error text come from
# the same code everywhere. Each script adds its target's own options.
# shellcheck shell=sh
# shellcheck disable=SC2034

# A TLS client's libcrypto and libssl: no engines, modules or legacy
# provider, no DTLS, and none of the ciphers and protocols that the TLS
# defaults leave out. No configuration is loaded by default.
openssl_trimming="no-shared no-tests no-engine no-legacy no-dso no-comp no-async no-dtls no-ssl3
  no-srp no-psk no-srtp no-sctp no-nextprotoneg no-cms no-ts no-cmp no-ocsp no-ct no-rfc3779
  no-ssl-trace no-autoload-config no-filenames no-idea no-camellia no-seed no-bf no-cast no-rc2
  no-rc4 no-rc5 no-md4 no-mdc2 no-whirlpool no-rmd160 no-sm2 no-sm3 no-sm4 no-aria no-gost
  no-siphash no-scrypt no-des no-dsa no-ec2m no-blake2 no-ocb no-siv"

# libcurl for http and https only, over OpenSSL and zlib: none of the other
# protocols, name encodings, public suffixes, HTTP/2, other compressions,
# cookies, alt-svc or HSTS, and no built-in CA bundle or path.
curl_trimming="--disable-shared --enable-static --with-pic --with-openssl --with-zlib
  --without-ca-bundle --without-ca-path --without-ca-fallback --disable-openssl-auto-load-config
  --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict
  --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp
  --disable-gopher --disable-mqtt --disable-manual --disable-cookies --disable-alt-svc
  --disable-hsts --disable-doh --disable-mime --disable-netrc --disable-ntlm --disable-ntlm-wb --disable-tls-srp
  --disable-websockets --disable-unix-sockets --without-libidn2 --without-libpsl --without-nghttp2
  --without-nghttp3 --without-ngtcp2 --without-quiche --without-msh3 --without-hyper
  --without-brotli --without-zstd --without-libssh2 --without-libssh --without-wolfssh
  --without-librtmp --without-gssapi --without-libgsasl"
