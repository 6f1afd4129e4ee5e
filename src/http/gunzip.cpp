#include "http/gunzip.h"

#include <zlib.h>

#include <algorithm>
#include <string>

#include "http/zlib_api.h"

namespace http {
namespace {

constexpr size_t kPiece = 64 * 1024;
constexpr int kGzipOnly = 16 + MAX_WBITS;  // a gzip header and trailer, no zlib or raw deflate

}  // namespace

struct Gunzip::State {
  z_stream z{};
  bool started = false;
  bool ended = false;
  bool any_input = false;
  std::string out;
};

Gunzip::Gunzip(Sink sink) : sink_(std::move(sink)), state_(std::make_unique<State>()) {}

Gunzip::~Gunzip() {
  if (state_->started) Zlib()->inflateEnd(&state_->z);
}

bool Gunzip::Complete() const { return state_->ended || !state_->any_input; }

base::Result<> Gunzip::Write(std::string_view in) {
  State& s = *state_;
  if (s.ended || in.empty()) return {};
  s.any_input = true;
  const auto& loaded = Zlib();
  if (!s.started) {
    if (!loaded) return std::unexpected(loaded.error());
    if (loaded->inflateInit2_(&s.z, kGzipOnly, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
      return base::Fail("decoding the gzip-encoded body: out of memory");
    }
    s.started = true;
    s.out.resize(kPiece);
  }
  while (!in.empty()) {
    size_t take = std::min<size_t>(in.size(), 1u << 30);
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.z.avail_in = static_cast<uInt>(take);
    int rc = Z_OK;
    do {
      s.z.next_out = reinterpret_cast<Bytef*>(s.out.data());
      s.z.avail_out = static_cast<uInt>(s.out.size());
      rc = loaded->inflate(&s.z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return base::Fail(std::string("decoding the gzip-encoded body: ") + (s.z.msg ? s.z.msg : "corrupt data"));
      }
      size_t produced = s.out.size() - s.z.avail_out;
      if (produced > 0) {
        if (auto r = sink_(std::string_view(s.out.data(), produced)); !r) return r;
      }
      if (rc == Z_STREAM_END) {
        s.ended = true;
        return {};
      }
      // Z_BUF_ERROR: no progress was possible with room to spare, so the
      // input is used up.
    } while (rc != Z_BUF_ERROR && (s.z.avail_in > 0 || s.z.avail_out == 0));
    in.remove_prefix(take);
  }
  return {};
}

}  // namespace http
