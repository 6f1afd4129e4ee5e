// Hops over libcurl. Each runs in a small multi loop of our own, which keeps
// the idle time-out: it waits on the sockets at most until the idle
// deadline, and ends the hop once nothing (no header byte, no body byte, no
// upload progress) has moved for idle_timeout, measured with the steady
// clock. The overall time-out is curl's CURLOPT_TIMEOUT_MS, set to what is
// left of the call's deadline.
//
// The same code serves every platform; what differs is only how libcurl is
// reached (opened on first use, or linked in: CVL_LINKED_LIBRARIES) and
// where trust comes from by default (http/trust.h).
#if !defined(CVL_LINKED_LIBRARIES)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <vector>

#include "base/ascii.h"
#include "base/file.h"
#include "base/pipe.h"
#include "http/curl_api.h"
#include "http/framing.h"
#include "http/proxy.h"
#include "http/transport.h"
#include "http/trust.h"

namespace http {
namespace {

// The most a CA bundle may hold: every public root at once is some 200 KB.
constexpr size_t kMaxCaFileBytes = size_t(16) << 20;

// "not a regular file" of "read <path>: not a regular file".
std::string WhyRefused(const std::string& message) {
  const auto colon = message.rfind(": ");
  return colon == std::string::npos ? message : message.substr(colon + 2);
}

using detail::Curl;
using detail::SetOpt;
using Clock = std::chrono::steady_clock;

struct EasyFree {
  void operator()(CURL* e) const { Curl().curl_easy_cleanup(e); }
};
struct MultiFree {
  void operator()(CURLM* m) const { Curl().curl_multi_cleanup(m); }
};
struct ListFree {
  void operator()(curl_slist* l) const { Curl().curl_slist_free_all(l); }
};

// What one hop's callbacks see and record.
struct Hop {
  CURL* easy = nullptr;
  HopEvents* events = nullptr;

  HopHeader header;                         // of the current header block
  std::vector<std::string> content_length;  // its Content-Length lines
  bool final_header = false;                // the final response's header is complete
  bool ended = false;                       // an event ended the hop
  // Why the hop was ended here (libcurl accepts some framing that we don't).
  std::optional<std::string> failure;

  Clock::time_point last_activity = Clock::now();
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;
};

size_t HeaderLine(Hop* hop, char* data, size_t size, size_t n) {
  size_t len = size * n;
  hop->last_activity = Clock::now();
  if (hop->final_header) return len;  // trailers
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {  // a new header block: "HTTP/1.1 200 OK"
    hop->header = HopHeader{};
    hop->content_length.clear();
    return len;
  }
  if (base::TrimBlanks(line).empty()) {  // end of a header block
    // The status as libcurl itself read the status line (it takes forms
    // such as "HTTP/1.1  200 OK" that a reading of our own could get wrong).
    long status = 0;
    if (Curl().curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    hop->header.status = status;
    if (hop->header.status >= 100 && hop->header.status < 200) return len;  // interim; the real one follows
    // libcurl takes the last of several lengths, and the digits that begin
    // a value: a body framed so is not to be trusted.
    if (auto length = ContentLength(hop->content_length); !length) {
      hop->failure = length.error().message;
      return 0;
    }
    hop->final_header = true;
    if (hop->events->on_header && !hop->events->on_header(hop->header)) {
      hop->ended = true;
      return 0;
    }
    return len;
  }
  if (base::StartsWithNoCase(line, "location:") && hop->header.location.empty()) {
    hop->header.location = std::string(base::TrimBlanks(line.substr(9)));
  } else if (base::StartsWithNoCase(line, "content-length:")) {
    hop->content_length.emplace_back(line.substr(15));
  } else if (base::StartsWithNoCase(line, "content-encoding:")) {
    if (!hop->header.encoding.empty()) hop->header.encoding += ", ";
    hop->header.encoding += base::TrimBlanks(line.substr(17));
  }
  return len;
}

size_t BodyBytes(Hop* hop, char* data, size_t size, size_t n) {
  size_t len = size * n;
  hop->last_activity = Clock::now();
  if (!hop->final_header || len == 0 || !hop->events->on_body) return len;
  if (!hop->events->on_body(std::string_view(data, len))) {
    hop->ended = true;
    return 0;
  }
  return len;
}

// libcurl's callbacks: an exception (memory running out while the body is
// taken in) must not unwind through libcurl's C frames, so it ends the hop
// here and becomes the hop's failure.
template <size_t (*Callback)(Hop*, char*, size_t, size_t)>
size_t Guarded(char* data, size_t size, size_t n, void* p) {
  auto* hop = static_cast<Hop*>(p);
  try {
    return Callback(hop, data, size, n);
  } catch (const std::bad_alloc&) {
    hop->failure = "out of memory";
  } catch (...) {
    hop->failure = "internal error in a transfer callback";
  }
  return 0;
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

#if !defined(CVL_LINKED_LIBRARIES)
// A pipe, closed with its owner.
class Pipe {
 public:
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  bool Open() { return base::OpenPipe(fds_, /*nonblocking=*/false); }
  int read_end() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};
#endif

// Where libcurl and OpenSSL are linked in, they know no place of the
// system's certificates (http/trust.h); on Windows they read its store.
#if defined(CVL_LINKED_LIBRARIES)
constexpr bool kOwnTlsLibrary = true;
#else
constexpr bool kOwnTlsLibrary = false;
#endif
#if defined(_WIN32)
constexpr bool kSystemStore = true;
#else
constexpr bool kSystemStore = false;
#endif

class CurlTransport final : public Transport {
 public:
  base::Result<> Ready() override { return detail::CurlLoaded(); }
  std::optional<std::string> Run(const Options& opts, const HopRequest& req, HopEvents& events) override;
};

std::optional<std::string> CurlTransport::Run(const Options& opts, const HopRequest& req, HopEvents& events) {
  std::unique_ptr<CURL, EasyFree> easy(Curl().curl_easy_init());
  std::unique_ptr<CURLM, MultiFree> multi(Curl().curl_multi_init());
  if (!easy || !multi) return "out of memory";
  CURL* e = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  Hop hop;
  hop.easy = e;
  hop.events = &events;

  SetOpt<CURLOPT_ERRORBUFFER>(e, errbuf);
  SetOpt<CURLOPT_URL>(e, req.url.c_str());
  SetOpt<CURLOPT_NOSIGNAL>(e, 1L);
  // A name lookup that outlasts the request's limit is left to itself, so
  // that the run ends at the limit: libcurl would otherwise wait for its
  // resolver thread when the handle goes (the lookup takes as long as the
  // system's resolver is set to try). An older libcurl knows no such option
  // and waits.
  (void)SetOpt<CURLOPT_QUICK_EXIT>(e, 1L);
  // The guard against every other scheme: without it, no request.
  if (CURLcode code = detail::LimitProtocolsToHttp(Curl(), e); code != CURLE_OK)
    return std::string("libcurl could not be limited to http and https: ") + Curl().curl_easy_strerror(code);
  SetOpt<CURLOPT_FOLLOWLOCATION>(e, 0L);
  SetOpt<CURLOPT_USERAGENT>(e, UserAgent().c_str());  // libcurl keeps a copy
  // Bodies come as they were sent: curl would decode any encoding it knows
  // of, asked for or not.
  SetOpt<CURLOPT_HTTP_CONTENT_DECODING>(e, 0L);

  // Always explicit, so that curl never reads proxy variables by itself.
  if (auto usable = UsableProxy(req.proxy); !usable) return usable.error().message;
  SetOpt<CURLOPT_PROXY>(e, req.proxy.c_str());
  SetOpt<CURLOPT_NOPROXY>(e, "");
  SetOpt<CURLOPT_SUPPRESS_CONNECT_HEADERS>(e, 1L);

  SetOpt<CURLOPT_SSL_VERIFYPEER>(e, 1L);
  SetOpt<CURLOPT_SSL_VERIFYHOST>(e, 2L);
  SetOpt<CURLOPT_PROXY_SSL_VERIFYPEER>(e, 1L);
  SetOpt<CURLOPT_PROXY_SSL_VERIFYHOST>(e, 2L);
  auto trust = FindTrust(
      {.getenv = opts.getenv, .own_library = kOwnTlsLibrary, .system_store = kSystemStore, .exists = PathExists});
  if (!trust) return trust.error().message;
  if (trust->system_store) {
    // The roots of Windows' store, added to OpenSSL's (which has none).
    SetOpt<CURLOPT_SSL_OPTIONS>(e, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    SetOpt<CURLOPT_PROXY_SSL_OPTIONS>(e, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  } else if (!trust->system_default()) {  // replaces the library's own trust entirely
    // The library would wait for ever on a FIFO, or read a device without
    // end: it is given only a regular file of a bundle's size. (A file that
    // can't be opened is the library's to report, as before.)
    if (trust->file) {
      auto usable = base::CheckFile(*trust->file, {.max_bytes = kMaxCaFileBytes, .regular_only = true});
      if (!usable && usable.error().message.starts_with("read "))
        return "error setting certificate file: " + *trust->file + ": " + WhyRefused(usable.error().message);
    }
    const char* file = trust->file ? trust->file->c_str() : nullptr;
    const char* dir = trust->dir ? trust->dir->c_str() : nullptr;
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
  if (!headers) return "out of memory";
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

  if (req.deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*req.deadline - Clock::now()).count();
    SetOpt<CURLOPT_TIMEOUT_MS>(e, static_cast<long>(std::max<long long>(left, 1)));
  }
  // curl's connect phase has a built-in limit when none is set; 0 means none here.
  long connect_ms = opts.connect_timeout.count() > 0
                        ? static_cast<long>(std::min<long long>(opts.connect_timeout.count(), LONG_MAX))
                        : LONG_MAX;
  SetOpt<CURLOPT_CONNECTTIMEOUT_MS>(e, connect_ms);

  SetOpt<CURLOPT_HEADERFUNCTION>(e, Guarded<HeaderLine>);
  SetOpt<CURLOPT_HEADERDATA>(e, static_cast<void*>(&hop));
  SetOpt<CURLOPT_WRITEFUNCTION>(e, Guarded<BodyBytes>);
  SetOpt<CURLOPT_WRITEDATA>(e, static_cast<void*>(&hop));
  SetOpt<CURLOPT_XFERINFOFUNCTION>(e, OnProgress);
  SetOpt<CURLOPT_XFERINFODATA>(e, static_cast<void*>(&hop));
  SetOpt<CURLOPT_NOPROGRESS>(e, 0L);

  // What the wait of a libcurl without curl_multi_poll adds to curl's
  // sockets: the read end of a pipe nobody writes to. A libcurl linked in
  // has curl_multi_poll.
  int idle_fd = -1;
#if !defined(CVL_LINKED_LIBRARIES)
  Pipe idle;
  if (!Curl().curl_multi_poll && !idle.Open()) return "out of file descriptors";
  idle_fd = idle.read_end();
#endif

  if (Curl().curl_multi_add_handle(multi.get(), e) != CURLM_OK) return "out of memory";
  hop.last_activity = Clock::now();
  CURLcode code = CURLE_OK;
  std::optional<std::string> cause;
  bool done = false;
  while (!done) {
    int running = 0;
    CURLMcode mc = Curl().curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      cause = Curl().curl_multi_strerror(mc);
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = Curl().curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        code = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    int wait_ms = 1000;
    if (opts.idle_timeout.count() > 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(hop.last_activity + opts.idle_timeout - Clock::now());
      if (left.count() <= 0) {
        cause = "no data received for " + std::to_string(opts.idle_timeout.count()) + " ms (idle timeout)";
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, left.count()));
    }
    mc = detail::MultiPoll(Curl(), multi.get(), idle_fd, wait_ms);
    if (mc != CURLM_OK) {
      cause = Curl().curl_multi_strerror(mc);
      break;
    }
  }
  Curl().curl_multi_remove_handle(multi.get(), e);
  if (hop.failure) return hop.failure;
  if (hop.ended) return std::nullopt;
  if (!cause && code != CURLE_OK) {
    cause = errbuf[0] ? std::string(base::TrimBlanks(errbuf)) : Curl().curl_easy_strerror(code);
  }
  return cause;
}

}  // namespace

Transport& SystemTransport() {
  static CurlTransport transport;
  return transport;
}

}  // namespace http
