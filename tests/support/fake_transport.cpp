/*
 * Plays the network side of an HTTP hop from a script, and gives tests helpers to build gzip
 * bodies and take form bodies apart. Run logs the request, picks a reply from the responder or the
 * first rule that fits, and then plays that reply in order: refusal, header, body pieces, cut or
 * stall. A returned string is the cause of a failed hop. No value means that the hop ended
 * normally or that an event handler stopped it.
 */
#include "support/fake_transport.h"

#include <algorithm>
#include <cstdint>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

uint32_t Crc32(std::string_view data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Low byte first, as gzip wants its numbers: 0x1234 in 2 bytes becomes 34 12.
void AppendLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a%2Bb+c" becomes "a+b c". A % without two hex digits after it is kept as it stands.
std::string FormDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Waits as a stack whose peer has gone quiet: until the call's deadline or
// the idle limit, whichever comes first, and fails with what ended it.
std::string Stall(const http::Options& opts, const http::HopRequest& request) {
  std::optional<Clock::time_point> until = request.deadline;
  bool idle = false;
  if (opts.idle_timeout.count() > 0) {
    const Clock::time_point idle_end = Clock::now() + opts.idle_timeout;
    // On a tie the call's deadline wins, and its message is the one returned.
    if (!until || idle_end < *until) {
      until = idle_end;
      idle = true;
    }
  }
  // With neither limit set the wait would never end, so the hop fails at once.
  if (!until) return "stalled, and no time-out to end the wait";
  std::this_thread::sleep_until(*until);
  if (idle) return "no data received for " + std::to_string(opts.idle_timeout.count()) + " ms (idle timeout)";
  return "operation timed out";
}

}  // namespace

std::string Gzip(std::string_view text) {
  // The length is given because the header holds zero bytes; without it the string would end after
  // three.
  std::string m("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  size_t at = 0;
  // The body runs at least once, so an empty text still gets the final block that a deflate stream
  // needs. A block's length has 16 bits: 70000 bytes go out as 65535 and 4465.
  do {
    const size_t n = std::min<size_t>(text.size() - at, 0xFFFF);
    const bool last = at + n == text.size();
    m += static_cast<char>(last ? 1 : 0);  // a stored block, the last one or not
    AppendLE(m, static_cast<uint32_t>(n), 2);
    // A stored block repeats its length with the bits inverted: 5 is written 05 00 FA FF.
    AppendLE(m, static_cast<uint32_t>(~n), 2);
    m += text.substr(at, n);
    at += n;
  } while (at < text.size());
  AppendLE(m, Crc32(text), 4);
  AppendLE(m, static_cast<uint32_t>(text.size()), 4);
  return m;
}

// Splits before decoding, so an encoded %26 stays inside its value. "a=1&b" gives (a, 1) and (b,
// "").
std::vector<std::pair<std::string, std::string>> FormFields(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (body.empty()) return fields;
  for (size_t start = 0;;) {
    const size_t end = std::min(body.find('&', start), body.size());
    const std::string_view part = body.substr(start, end - start);
    const size_t eq = std::min(part.find('='), part.size());
    fields.emplace_back(FormDecoded(part.substr(0, eq)), FormDecoded(part.substr(std::min(eq + 1, part.size()))));
    if (end == body.size()) break;
    start = end + 1;
  }
  return fields;
}

FakeTransport::Reply FakeTransport::Redirect(long status, std::string location) {
  return Reply{.status = status, .body = "moved", .location = std::move(location)};
}

FakeTransport::Reply FakeTransport::Gzipped(std::string_view text) {
  return Reply{.body = Gzip(text), .encoding = "gzip"};
}

FakeTransport& FakeTransport::On(std::string method, std::string url, Reply reply, int times) {
  // Zero in times_left means used up, so "every time" is stored as -1.
  rules_.push_back({std::move(method), std::move(url), std::move(reply), times > 0 ? times : -1});
  return *this;
}

FakeTransport& FakeTransport::Answer(Reply reply) {
  rules_.clear();
  return On("", "", std::move(reply));
}

// not_ready and responder stay as they were.
void FakeTransport::Reset() {
  rules_.clear();
  received.clear();
}

base::Result<> FakeTransport::Ready() {
  if (not_ready) return base::Fail(*not_ready);
  return {};
}

std::optional<std::string> FakeTransport::Run(const http::Options& opts, const http::HopRequest& request,
                                              http::HopEvents& events) {
  // Logged before a reply is picked, so refused and unscripted requests show up too.
  received.push_back({.method = request.method,
                      .url = request.url,
                      .content_type = request.content_type,
                      .body = request.body ? std::optional<std::string>(*request.body) : std::nullopt,
                      .proxy = request.proxy,
                      .deadline = request.deadline.has_value(),
                      .connect_timeout = opts.connect_timeout,
                      .idle_timeout = opts.idle_timeout});

  Reply picked;
  if (responder) {
    picked = responder(request);
  } else {
    // A used-up rule is passed over, which lets a later rule for the same request take its turn.
    auto rule = std::find_if(rules_.begin(), rules_.end(), [&](const Rule& r) {
      return r.times_left != 0 && (r.method.empty() || r.method == request.method) &&
             (r.url.empty() || r.url == request.url);
    });
    if (rule == rules_.end()) return "no answer scripted for " + request.method + " " + request.url;
    if (rule->times_left > 0) --rule->times_left;
    picked = rule->reply;
  }
  const Reply& reply = picked;

  if (reply.refused) return *reply.refused;
  if (reply.stall_before_header) return Stall(opts, request);
  if (!events.on_header(
          http::HopHeader{.status = reply.status, .location = reply.location, .encoding = reply.encoding}))
    return std::nullopt;

  // A body of 10 bytes with cut_after 4 sends 4 and reports 6 remaining.
  const size_t sent = std::min(
      {reply.body.size(), reply.cut_after.value_or(reply.body.size()), reply.stall_after.value_or(reply.body.size())});
  const size_t piece = reply.piece == 0 ? std::max<size_t>(sent, 1) : reply.piece;
  for (size_t at = 0; at < sent; at += piece) {
    if (!events.on_body(std::string_view(reply.body).substr(at, std::min(piece, sent - at)))) return std::nullopt;
  }
  if (reply.cut_after && sent < reply.body.size())
    return "transfer closed with " + std::to_string(reply.body.size() - sent) + " bytes remaining to read";
  // Tests only whether the value is set: 0 stalls right after the header, and a value past the
  // body's end stalls after the whole body.
  if (reply.stall_after) return Stall(opts, request);
  return std::nullopt;
}

}  // namespace testsupport
