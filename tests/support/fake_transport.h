// An HTTP stack for tests: each hop is answered from a script, and every
// request is kept as it arrived.
//
//   testsupport::FakeTransport transport;
//   transport.Answer({.body = R"({"code":200})"});                       // any request
//   transport.On("GET", "https://h/a", FakeTransport::Redirect(302, "/b"), 1);  // once
//   transport.On("", "https://h/b", {.body = Gzip("text"), .encoding = "gzip"});
//   http::Options opts{.transport = &transport};
//   ... http::Do(opts, ...) ...
//   transport.received[0].method, .url, .content_type, .body, .proxy ...
//
// A hop does what a platform stack does: it reports the final header, then
// the body as it was sent (encodings untouched), never follows a redirect,
// and fails in words of its own. Faults are part of the answer: no answer
// at all, a body cut short, a stall that only the call's time-outs end.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/transport.h"

namespace testsupport {

// One gzip member holding `text` in stored (uncompressed) blocks.
std::string Gzip(std::string_view text);

// The fields of a form-encoded body, in order, names and values decoded.
std::vector<std::pair<std::string, std::string>> FormFields(std::string_view body);

class FakeTransport final : public http::Transport {
 public:
  struct Reply {
    long status = 200;
    std::string body;
    std::string location;  // the Location header
    std::string encoding;  // the Content-Encoding header, as sent
    // Faults, in the order a hop meets them.
    std::optional<std::string> refused;  // no header: the hop fails with this cause
    bool stall_before_header = false;    // no header until a time-out ends the hop
    std::optional<size_t> cut_after;     // this many bytes of the body, then the connection drops
    std::optional<size_t> stall_after;   // this many bytes of the body, then nothing until a time-out
    size_t piece = 0;                    // the body arrives in pieces of this size; 0: in one
  };

  // A redirect to `location`, with a body of its own that nobody reads.
  static Reply Redirect(long status, std::string location);
  // `text` as a gzip-encoded body.
  static Reply Gzipped(std::string_view text);

  // One request as it reached the stack, with what its options asked of it.
  struct Received {
    std::string method;
    std::string url;
    std::string content_type;
    std::optional<std::string> body;  // none: sent without one
    std::string proxy;                // "" for a direct connection
    bool deadline = false;            // whether the hop had the call's end to keep
    std::chrono::milliseconds connect_timeout{0}, idle_timeout{0};
  };
  std::vector<Received> received;

  // When set, Ready() fails with it and nothing is sent.
  std::optional<std::string> not_ready;

  // When set, it picks the reply of every request, and the rules are not
  // consulted (for a script of rules of another kind, such as the golden
  // files' answers).
  std::function<Reply(const http::HopRequest&)> responder;

  // Answers requests of `method` ("" for any) to `url` ("" for any), `times`
  // times (0: every time). Rules are tried in the order they were given; a
  // request that none answers fails its hop with "no answer scripted for
  // <method> <url>".
  FakeTransport& On(std::string method, std::string url, Reply reply, int times = 0);
  // Forgets every rule, then answers every request with `reply`.
  FakeTransport& Answer(Reply reply);
  // Forgets the rules and what was received.
  void Reset();

  base::Result<> Ready() override;
  std::optional<std::string> Run(const http::Options& opts, const http::HopRequest& request,
                                 http::HopEvents& events) override;

 private:
  struct Rule {
    std::string method, url;
    Reply reply;
    int times_left;  // < 0: unlimited
  };
  std::vector<Rule> rules_;
};

}  // namespace testsupport
