#include "http/gunzip.h"

#include <zlib.h>

#include <algorithm>
#include <string>

#include "http/zlib_api.h"

namespace http {
namespace {

constexpr size_t kPiece = size_t{64} * 1024;
constexpr int kGzipOnly = 16 + MAX_WBITS;    // a gzip header and trailer, no zlib or raw deflate
constexpr char kMagic[] = {'\x1f', '\x8b'};  // how every gzip member begins

}  // namespace

// A gzip stream is one or more members, one after another (RFC 1952), each
// a header, deflated data and a trailer; every member is decoded in turn.
// What follows the last member and does not begin another one is ignored,
// as libcurl's own decoder does (some servers pad the body with zeros).
struct Gunzip::State {
  enum class Phase {
    kInMember,  // inside a member (also before the first byte)
    kBetween,   // a member has ended; `lead` holds what came of the next
    kIgnoring,  // what followed the last member was no member
  };
  z_stream z{};
  bool started = false;
  bool any_input = false;
  Phase phase = Phase::kInMember;
  std::string lead;  // the first bytes after a member, until two show whether a member begins
  std::string out;
};

Gunzip::Gunzip(Sink sink) : sink_(std::move(sink)), state_(std::make_unique<State>()) {}

Gunzip::~Gunzip() {
  if (state_->started) Zlib()->inflateEnd(&state_->z);
}

bool Gunzip::Complete() const { return state_->phase != State::Phase::kInMember || !state_->any_input; }

base::Result<> Gunzip::Write(std::string_view in) {
  State& s = *state_;
  if (in.empty()) return {};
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
    switch (s.phase) {
      case State::Phase::kIgnoring: return {};
      case State::Phase::kBetween: {
        size_t take = std::min(in.size(), sizeof kMagic - s.lead.size());
        s.lead.append(in.substr(0, take));
        in.remove_prefix(take);
        if (s.lead.size() < sizeof kMagic) return {};
        if (s.lead != std::string_view(kMagic, sizeof kMagic)) {
          s.phase = State::Phase::kIgnoring;
          return {};
        }
        if (loaded->inflateReset(&s.z) != Z_OK) return base::Fail("decoding the gzip-encoded body: corrupt data");
        s.phase = State::Phase::kInMember;
        std::string lead = std::move(s.lead);
        s.lead.clear();
        if (auto fed = Inflate(lead); !fed) return std::unexpected(std::move(fed.error()));
        break;
      }
      case State::Phase::kInMember: {
        auto rest = Inflate(in);
        if (!rest) return std::unexpected(std::move(rest.error()));
        in = *rest;
        break;
      }
    }
  }
  return {};
}

base::Result<std::string_view> Gunzip::Inflate(std::string_view in) {
  State& s = *state_;
  const ZlibApi& zlib = *Zlib();
  while (!in.empty()) {
    size_t take = std::min<size_t>(in.size(), 1u << 30);
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.z.avail_in = static_cast<uInt>(take);
    int rc = Z_OK;
    do {
      s.z.next_out = reinterpret_cast<Bytef*>(s.out.data());
      s.z.avail_out = static_cast<uInt>(s.out.size());
      rc = zlib.inflate(&s.z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return base::Fail(std::string("decoding the gzip-encoded body: ") + (s.z.msg ? s.z.msg : "corrupt data"));
      }
      size_t produced = s.out.size() - s.z.avail_out;
      if (produced > 0) {
        if (auto r = sink_(std::string_view(s.out.data(), produced)); !r) return std::unexpected(r.error());
      }
      if (rc == Z_STREAM_END) {
        s.phase = State::Phase::kBetween;
        in.remove_prefix(take - s.z.avail_in);
        return in;
      }
      // Z_BUF_ERROR: no progress was possible with room to spare, so the
      // input is used up.
    } while (rc != Z_BUF_ERROR && (s.z.avail_in > 0 || s.z.avail_out == 0));
    in.remove_prefix(take);
  }
  return in;
}

}  // namespace http
