// The rules every request follows, whatever the platform's HTTP stack:
// redirects are followed here, hop by hop (each hop gets its own proxy
// decision, and only redirects that keep the request safe are followed), a
// gzip body is decoded here, and we know the moment the final response
// header is complete: failures before it are the call's error, failures
// after it are the body's.
#include "http/http.h"

#include <memory>

#include "base/ascii.h"
#include "base/quote.h"
#include "http/gunzip.h"
#include "http/proxy.h"
#include "http/transport.h"
#include "http/url.h"

namespace http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;

// "POST" -> "Post", as error messages name the operation.
std::string OpName(std::string_view method) {
  std::string op(method.empty() ? "GET" : method);
  return op.substr(0, 1) + base::AsciiLower(op.substr(1));
}

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// We ask for gzip only, so only a body in gzip alone is decoded; one in
// any other encoding (or several) is handed on exactly as it came.
bool IsGzipOnly(std::string_view encoding) { return encoding.size() == 4 && base::StartsWithNoCase(encoding, "gzip"); }

bool SameOrigin(const Target& a, const Target& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Whether the redirect from `from` to `to` (resolved) may be followed. Only
// https targets are: a request of ours never travels in clear text. A 307
// or 308 sends the request again, body and all, so it is followed only
// within the origin the body was sent to; the other redirects drop the body
// and may lead anywhere (documentation mirrors).
base::Result<> MayFollow(long status, bool with_body, const Target& from, const std::string& to) {
  const std::string scheme = to.substr(0, to.find(':'));
  if (scheme != "https") return base::Fail("scheme " + base::Quote(scheme) + " is not https");
  auto target = ParseTarget(to);
  if (!target) return std::unexpected(std::move(target.error()));
  if (with_body && (status == 307 || status == 308) && !SameOrigin(from, *target)) {
    return base::Fail("a " + std::to_string(status) + " would send the request body to another origin");
  }
  return {};
}

// What arrived in one hop.
struct Arrival {
  HopHeader header;
  bool final_header = false;  // the header of an answer we keep (not a redirect)
  bool redirect = false;      // a redirect to follow (the hop was ended on purpose)
  bool declined = false;      // on_header said no (the hop was ended on purpose)
  std::optional<base::Error> sink_error;
  std::unique_ptr<Gunzip> gunzip;  // set when the body is gzip-encoded
};

HopEvents EventsFor(StreamHandler& handler, Arrival& arrival) {
  HopEvents events;
  events.on_header = [&handler, &arrival](const HopHeader& header) {
    arrival.header = header;
    if (IsFollowedRedirect(header.status) && !header.location.empty()) {
      arrival.redirect = true;
      return false;  // its body is of no interest
    }
    arrival.final_header = true;
    if (IsGzipOnly(header.encoding)) {
      arrival.gunzip = std::make_unique<Gunzip>([&handler](std::string_view chunk) -> base::Result<> {
        return handler.on_body ? handler.on_body(chunk) : base::Result<>{};
      });
    }
    if (handler.on_header && !handler.on_header(header.status)) {
      arrival.declined = true;
      return false;
    }
    return true;
  };
  events.on_body = [&handler, &arrival](std::string_view chunk) -> base::Result<> {
    base::Result<> taken = arrival.gunzip    ? arrival.gunzip->Write(chunk)
                           : handler.on_body ? handler.on_body(chunk)
                                             : base::Result<>{};
    if (!taken) arrival.sink_error = taken.error();
    return taken;
  };
  return events;
}

base::Result<StreamOutcome> Exchange(const Options& opts, const Request& req, StreamHandler& handler) {
  const std::string op = OpName(req.method);
  auto fail = [&op](const std::string& url, const std::string& cause) {
    return base::Fail(op + " " + base::Quote(url) + ": " + cause);
  };
  if (!opts.transport) return fail(req.url, "no HTTP transport");
  Transport& transport = *opts.transport;
  if (auto ready = transport.Ready(); !ready) return fail(req.url, ready.error().message);

  std::optional<Clock::time_point> deadline;
  if (opts.timeout.count() > 0) deadline = Clock::now() + opts.timeout;

  HopRequest hop_req{.method = req.method.empty() ? "GET" : req.method,
                     .url = req.url,
                     .content_type = req.content_type,
                     .deadline = deadline};
  if (hop_req.method != "GET" || !req.body.empty()) hop_req.body = &req.body;

  for (int redirects = 0;; ++redirects) {
    auto target = ParseTarget(hop_req.url);
    if (!target) return fail(hop_req.url, target.error().message);
    if (deadline && Clock::now() >= *deadline) {
      return fail(hop_req.url, "timed out after " + std::to_string(opts.timeout.count()) + " ms");
    }
    hop_req.proxy = ProxyFor(opts.getenv, *target);
    Arrival arrival;
    HopEvents events = EventsFor(handler, arrival);
    std::optional<std::string> failure = transport.Run(opts, hop_req, events);
    // A stack may quote the proxy URL in its errors, password and all, and
    // a server's words (the host of a Location, say) with any byte in them.
    if (failure) failure = base::EscapeControls(RedactProxy(*failure, hop_req.proxy));

    if (arrival.redirect) {
      const std::string& location = arrival.header.location;
      if (redirects == kMaxRedirects) return fail(location, "stopped after 10 redirects");
      auto next = ResolveUrl(hop_req.url, location);
      if (!next)
        return fail(hop_req.url,
                    "failed to parse Location header " + base::Quote(location) + ": " + next.error().message);
      // A body only ever moves within its origin, so this hop's origin is
      // the one it was meant for.
      if (auto ok = MayFollow(arrival.header.status, hop_req.body != nullptr, *target, *next); !ok) {
        return fail(hop_req.url, "redirect to " + base::Quote(*next) + " refused: " + ok.error().message);
      }
      hop_req.url = std::move(*next);
      if (arrival.header.status == 301 || arrival.header.status == 302 || arrival.header.status == 303) {
        hop_req.method = "GET";
        hop_req.body = nullptr;
        hop_req.content_type.clear();
      }
      continue;
    }

    StreamOutcome result;
    result.status = arrival.header.status;
    if (arrival.declined) return result;
    if (!arrival.final_header) return fail(hop_req.url, failure.value_or("no response"));
    if (arrival.sink_error) {
      result.body_error = std::move(arrival.sink_error);
    } else if (failure) {
      result.body_error = base::Error(*failure);
    } else if (arrival.gunzip && !arrival.gunzip->Complete()) {
      result.body_error = base::Error("the gzip-encoded body ends early");
    }
    return result;
  }
}

}  // namespace

base::Result<StreamOutcome> Stream(const Options& opts, const Request& req, StreamHandler& handler) {
  return Exchange(opts, req, handler);
}

base::Result<Response> Do(const Options& opts, const Request& req) {
  Response resp;
  StreamHandler handler;
  handler.on_body = [&](std::string_view chunk) -> base::Result<> {
    if (opts.max_body > 0 && resp.body.size() + chunk.size() > opts.max_body) {
      resp.body.append(chunk.substr(0, opts.max_body - resp.body.size()));
      return base::Fail("response body larger than " + std::to_string(opts.max_body) + " bytes");
    }
    resp.body.append(chunk);
    return {};
  };
  auto out = Exchange(opts, req, handler);
  if (!out) return std::unexpected(std::move(out.error()));
  resp.status = out->status;
  resp.body_error = std::move(out->body_error);
  return resp;
}

}  // namespace http
