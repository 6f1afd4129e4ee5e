// One curl easy handle per hop; redirects are followed here rather than by
// curl, so that each hop gets its own proxy decision and so that we know the
// moment the final response header is complete: failures before it are the
// call's error, failures after it are the body's.
//
// Each hop runs in a small multi loop of our own. That loop keeps the idle
// time-out: it waits on the sockets at most until the idle deadline, and ends
// the hop once nothing (no header byte, no body byte, no upload progress) has
// moved for idle_timeout, measured with the steady clock. The overall time-out
// is curl's CURLOPT_TIMEOUT_MS, set on each hop to what is left of it.
#include "http/http.h"


#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

#include "http/curl_api.h"
#include "http/gunzip.h"
#include "http/proxy.h"

namespace http {
namespace {

using detail::Curl;
using detail::SetOpt;

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
constexpr const char* kUserAgent = "cvl-cli/1.0.0";

struct EasyFree {
  void operator()(CURL* e) const { Curl().curl_easy_cleanup(e); }
};
struct MultiFree {
  void operator()(CURLM* m) const { Curl().curl_multi_cleanup(m); }
};
struct ListFree {
  void operator()(curl_slist* l) const { Curl().curl_slist_free_all(l); }
};
struct UrlFree {
  void operator()(CURLU* u) const { Curl().curl_url_cleanup(u); }
};

// "POST" -> "Post", as error messages name the operation.
std::string OpName(std::string_view method) {
  std::string op(method.empty() ? "GET" : method);
  for (size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  }
  return op;
}

std::optional<std::string> Env(const Options& opts, const char* name) {
  if (!opts.getenv) return std::nullopt;
  auto v = opts.getenv(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// We ask for gzip only, so only a body in gzip alone is decoded; one in
// any other encoding (or several) is handed on exactly as it came.
bool IsGzipOnly(std::string_view encoding) {
  return encoding.size() == 4 && StartsWithNoCase(encoding, "gzip");
}

// What one hop's callbacks see and record.
struct Hop {
  StreamHandler* handler = nullptr;

  long status = 0;
  std::string location;       // of the current header block
  std::string encoding;       // its Content-Encoding, all lines joined
  bool final_header = false;  // the final response's header is complete
  bool redirect = false;      // the response is a redirect we follow (hop ended on purpose)
  bool declined = false;      // on_header returned false (hop ended on purpose)
  std::optional<base::Error> sink_error;
  std::unique_ptr<Gunzip> gunzip;  // set when the final body is gzip-encoded

  Clock::time_point last_activity = Clock::now();
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;
};

size_t OnHeaderLine(char* data, size_t size, size_t n, void* p) {
  auto* hop = static_cast<Hop*>(p);
  size_t len = size * n;
  hop->last_activity = Clock::now();
  if (hop->final_header) return len;  // trailers
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {  // a new header block: "HTTP/1.1 200 OK"
    auto sp = line.find(' ');
    hop->status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    hop->location.clear();
    hop->encoding.clear();
    return len;
  }
  if (TrimLine(line).empty()) {  // end of a header block
    if (hop->status >= 100 && hop->status < 200) return len;  // interim; the real one follows
    if (IsFollowedRedirect(hop->status) && !hop->location.empty()) {
      hop->redirect = true;
      return 0;  // its body is of no interest: end the hop
    }
    hop->final_header = true;
    if (IsGzipOnly(hop->encoding)) {
      hop->gunzip = std::make_unique<Gunzip>([handler = hop->handler](std::string_view chunk) -> base::Result<> {
        return handler->on_body ? handler->on_body(chunk) : base::Result<>{};
      });
    }
    if (hop->handler->on_header && !hop->handler->on_header(hop->status)) {
      hop->declined = true;
      return 0;
    }
    return len;
  }
  if (StartsWithNoCase(line, "location:") && hop->location.empty()) {
    hop->location = std::string(TrimLine(line.substr(9)));
  } else if (StartsWithNoCase(line, "content-encoding:")) {
    if (!hop->encoding.empty()) hop->encoding += ", ";
    hop->encoding += TrimLine(line.substr(17));
  }
  return len;
}

size_t OnBodyBytes(char* data, size_t size, size_t n, void* p) {
  auto* hop = static_cast<Hop*>(p);
  size_t len = size * n;
  hop->last_activity = Clock::now();
  if (!hop->final_header || len == 0) return len;
  if (hop->gunzip || hop->handler->on_body) {
    std::string_view chunk(data, len);
    auto r = hop->gunzip ? hop->gunzip->Write(chunk) : hop->handler->on_body(chunk);
    if (!r) {
      hop->sink_error = std::move(r.error());
      return 0;
    }
  }
  return len;
}

int OnProgress(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* hop = static_cast<Hop*>(p);
  if (dlnow != hop->seen_down || ulnow != hop->seen_up) {
    hop->seen_down = dlnow;
    hop->seen_up = ulnow;
    hop->last_activity = Clock::now();
  }
  return 0;
}

struct HopRequest {
  std::string method;
  std::string url;
  std::string content_type;
  const std::string* body = nullptr;  // null: no body
};

struct HopOutcome {
  CURLcode code = CURLE_OK;
  std::string cause;  // set when the hop failed
};

// Runs one hop to its end; the Hop records what arrived.
HopOutcome RunHop(const Options& opts, const HopRequest& req, const std::string& proxy,
                  std::optional<Clock::time_point> deadline, Hop& hop) {
  std::unique_ptr<CURL, EasyFree> easy(Curl().curl_easy_init());
  std::unique_ptr<CURLM, MultiFree> multi(Curl().curl_multi_init());
  if (!easy || !multi) return {CURLE_OUT_OF_MEMORY, "out of memory"};
  CURL* e = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {};

  SetOpt<CURLOPT_ERRORBUFFER>(e, errbuf);
  SetOpt<CURLOPT_URL>(e, req.url.c_str());
  SetOpt<CURLOPT_NOSIGNAL>(e, 1L);
  SetOpt<CURLOPT_PROTOCOLS_STR>(e, "http,https");
  SetOpt<CURLOPT_FOLLOWLOCATION>(e, 0L);
  SetOpt<CURLOPT_USERAGENT>(e, kUserAgent);
  // Bodies come as they were sent; a gzip one is decoded here (see Gunzip),
  // as curl would decode any encoding it knows of, asked for or not.
  SetOpt<CURLOPT_HTTP_CONTENT_DECODING>(e, 0L);

  // Always explicit, so that curl never reads proxy variables by itself.
  SetOpt<CURLOPT_PROXY>(e, proxy.c_str());
  SetOpt<CURLOPT_NOPROXY>(e, "");
  SetOpt<CURLOPT_SUPPRESS_CONNECT_HEADERS>(e, 1L);

  SetOpt<CURLOPT_SSL_VERIFYPEER>(e, 1L);
  SetOpt<CURLOPT_SSL_VERIFYHOST>(e, 2L);
  SetOpt<CURLOPT_PROXY_SSL_VERIFYPEER>(e, 1L);
  SetOpt<CURLOPT_PROXY_SSL_VERIFYHOST>(e, 2L);
  auto ca_file = Env(opts, "SSL_CERT_FILE");
  auto ca_dir = Env(opts, "SSL_CERT_DIR");
  if (ca_file || ca_dir) {  // replaces the built-in trust entirely
    const char* file = ca_file ? ca_file->c_str() : nullptr;
    const char* dir = ca_dir ? ca_dir->c_str() : nullptr;
    SetOpt<CURLOPT_CAINFO>(e, file);
    SetOpt<CURLOPT_CAPATH>(e, dir);
    SetOpt<CURLOPT_PROXY_CAINFO>(e, file);
    SetOpt<CURLOPT_PROXY_CAPATH>(e, dir);
  }

  curl_slist* raw_headers = nullptr;
  raw_headers = Curl().curl_slist_append(raw_headers, "Expect:");
  raw_headers = Curl().curl_slist_append(raw_headers, "Accept:");
  raw_headers = Curl().curl_slist_append(raw_headers, "Accept-Encoding: gzip");
  std::string content_type = "Content-Type:";
  if (!req.content_type.empty()) content_type += " " + req.content_type;
  raw_headers = Curl().curl_slist_append(raw_headers, content_type.c_str());
  std::unique_ptr<curl_slist, ListFree> headers(raw_headers);
  if (!headers) return {CURLE_OUT_OF_MEMORY, "out of memory"};
  SetOpt<CURLOPT_HTTPHEADER>(e, headers.get());

  if (req.method == "GET" && !req.body) {
    SetOpt<CURLOPT_HTTPGET>(e, 1L);
  } else {
    if (req.method != "POST") SetOpt<CURLOPT_CUSTOMREQUEST>(e, req.method.c_str());
    static const std::string kEmpty;
    const std::string& body = req.body ? *req.body : kEmpty;
    SetOpt<CURLOPT_POST>(e, 1L);
    SetOpt<CURLOPT_POSTFIELDSIZE_LARGE>(e, static_cast<curl_off_t>(body.size()));
    SetOpt<CURLOPT_POSTFIELDS>(e, body.data());
  }

  if (deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    SetOpt<CURLOPT_TIMEOUT_MS>(e, static_cast<long>(std::max<long long>(left, 1)));
  }
  // curl's connect phase has a built-in limit when none is set; 0 means none here.
  long connect_ms = opts.connect_timeout.count() > 0
                        ? static_cast<long>(std::min<long long>(opts.connect_timeout.count(), LONG_MAX))
                        : LONG_MAX;
  SetOpt<CURLOPT_CONNECTTIMEOUT_MS>(e, connect_ms);

  SetOpt<CURLOPT_HEADERFUNCTION>(e, OnHeaderLine);
  SetOpt<CURLOPT_HEADERDATA>(e, &hop);
  SetOpt<CURLOPT_WRITEFUNCTION>(e, OnBodyBytes);
  SetOpt<CURLOPT_WRITEDATA>(e, &hop);
  SetOpt<CURLOPT_XFERINFOFUNCTION>(e, OnProgress);
  SetOpt<CURLOPT_XFERINFODATA>(e, &hop);
  SetOpt<CURLOPT_NOPROGRESS>(e, 0L);

  if (Curl().curl_multi_add_handle(multi.get(), e) != CURLM_OK) return {CURLE_OUT_OF_MEMORY, "out of memory"};
  hop.last_activity = Clock::now();
  HopOutcome out;
  bool done = false;
  while (!done) {
    int running = 0;
    CURLMcode mc = Curl().curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      out = {CURLE_RECV_ERROR, Curl().curl_multi_strerror(mc)};
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = Curl().curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        out.code = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    int wait_ms = 1000;
    if (opts.idle_timeout.count() > 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(hop.last_activity + opts.idle_timeout - Clock::now());
      if (left.count() <= 0) {
        out = {CURLE_OPERATION_TIMEDOUT,
               "no data received for " + std::to_string(opts.idle_timeout.count()) + " ms (idle timeout)"};
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, left.count()));
    }
    mc = Curl().curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    if (mc != CURLM_OK) {
      out = {CURLE_RECV_ERROR, Curl().curl_multi_strerror(mc)};
      break;
    }
  }
  Curl().curl_multi_remove_handle(multi.get(), e);
  if (out.code != CURLE_OK && out.cause.empty()) {
    out.cause = errbuf[0] ? std::string(TrimLine(errbuf)) : Curl().curl_easy_strerror(out.code);
  }
  // curl quotes the proxy URL in some of its errors, password and all.
  out.cause = RedactProxy(out.cause, proxy);
  return out;
}

// The Location of a redirect, resolved against the URL that answered it.
base::Result<std::string> Resolve(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlFree> u(Curl().curl_url());
  if (!u) return base::Fail("out of memory");
  CURLUcode rc = Curl().curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_OK) rc = Curl().curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME);
  char* out = nullptr;
  if (rc == CURLUE_OK) rc = Curl().curl_url_get(u.get(), CURLUPART_URL, &out, 0);
  if (rc != CURLUE_OK) {
    return base::Fail("failed to parse Location header \"" + location + "\": " + Curl().curl_url_strerror(rc));
  }
  std::string resolved(out);
  Curl().curl_free(out);
  return resolved;
}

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
  if (scheme != "https") return base::Fail("scheme \"" + scheme + "\" is not https");
  auto target = ParseTarget(to);
  if (!target) return std::unexpected(std::move(target.error()));
  if (with_body && (status == 307 || status == 308) && !SameOrigin(from, *target)) {
    return base::Fail("a " + std::to_string(status) + " would send the request body to another origin");
  }
  return {};
}

base::Result<StreamOutcome> Exchange(const Options& opts, const Request& req, StreamHandler& handler) {
  const std::string op = OpName(req.method);
  auto fail = [&op](const std::string& url, const std::string& cause) {
    return base::Fail(op + " \"" + url + "\": " + cause);
  };
  if (auto loaded = detail::CurlLoaded(); !loaded) return fail(req.url, loaded.error().message);

  std::optional<Clock::time_point> deadline;
  if (opts.timeout.count() > 0) deadline = Clock::now() + opts.timeout;

  HopRequest hop_req{req.method.empty() ? "GET" : req.method, req.url, req.content_type, nullptr};
  if (hop_req.method != "GET" || !req.body.empty()) hop_req.body = &req.body;

  for (int redirects = 0;; ++redirects) {
    auto target = ParseTarget(hop_req.url);
    if (!target) return fail(hop_req.url, target.error().message);
    if (deadline && Clock::now() >= *deadline) {
      return fail(hop_req.url, "timed out after " + std::to_string(opts.timeout.count()) + " ms");
    }
    Hop hop;
    hop.handler = &handler;
    HopOutcome out = RunHop(opts, hop_req, ProxyFor(opts.getenv, *target), deadline, hop);

    if (hop.redirect) {
      if (redirects == kMaxRedirects) return fail(hop.location, "stopped after 10 redirects");
      auto next = Resolve(hop_req.url, hop.location);
      if (!next) return fail(hop_req.url, next.error().message);
      // A body only ever moves within its origin, so this hop's origin is
      // the one it was meant for.
      if (auto ok = MayFollow(hop.status, hop_req.body != nullptr, *target, *next); !ok) {
        return fail(hop_req.url, "redirect to \"" + *next + "\" refused: " + ok.error().message);
      }
      hop_req.url = std::move(*next);
      if (hop.status == 301 || hop.status == 302 || hop.status == 303) {
        hop_req.method = "GET";
        hop_req.body = nullptr;
        hop_req.content_type.clear();
      }
      continue;
    }

    StreamOutcome result;
    result.status = hop.status;
    if (hop.declined) return result;
    if (out.code == CURLE_OK) {
      if (hop.gunzip && !hop.gunzip->Complete()) result.body_error = base::Error("the gzip-encoded body ends early");
      return result;
    }
    if (!hop.final_header) return fail(hop_req.url, out.cause);
    if (hop.sink_error) {
      result.body_error = std::move(hop.sink_error);
    } else {
      result.body_error = base::Error(out.cause);
    }
    return result;
  }
}

}  // namespace

void GlobalInit() { (void)detail::CurlLoaded(); }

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
