/*
 * Runs testserver.py as a child process and talks to it through two pipes and two files. Start()
 * spawns it, reads one line of JSON from its standard output and takes the ports and file paths
 * from that. From then on SetScript() replaces the script file, while Requests() and Connects()
 * parse the log file anew on each call and ClearLog() empties it. The pipe to the child's standard
 * input stays open for the life of the object, and the destructor closes it as the signal to stop.
 * The JSON and Base64 readers here cover what the ready line and the log need.
 */
#include "support/testserver.h"

#include "support/process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

// Handed to posix_spawn, so the child gets this process's environment.
extern char** environ;

namespace testsupport {
namespace {

// ---- A small JSON reader for the ready line and the log ---------------------

struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;  // array elements, or object values
  // Parallel to items: keys[i] names items[i]. It stays empty for an array, so Get() on one finds
  // nothing.
  std::vector<std::string> keys;

  // The first of two equal keys wins: {"a":1,"a":2} gives 1. The pointer leads into items, so it
  // lasts only as long as this object is left unchanged.
  const Json* Get(std::string_view key) const {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return &items[i];
    }
    return nullptr;
  }
  // A missing key and a value of another kind both give the empty string, as they give 0 in Int().
  // Start() relies on this to notice absent fields.
  std::string Str(std::string_view key) const {
    const Json* v = Get(key);
    return v && v->kind == Kind::String ? v->text : std::string();
  }
  int Int(std::string_view key) const {
    const Json* v = Get(key);
    return v && v->kind == Kind::Number ? static_cast<int>(v->number) : 0;
  }
};

// Picks the length by the size of the code point and spreads its bits over the bytes, six to each
// continuation byte: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A recursive descent parser: pos_ moves forward through s_ as each method consumes its part. It
// holds only a view, so the text must outlive the reader; the Json it returns owns its strings.
class JsonReader {
 public:
  explicit JsonReader(std::string_view s) : s_(s) {}

  base::Result<Json> Document() {
    auto v = Value();
    if (!v) return v;
    Space();
    if (pos_ != s_.size()) return Error("trailing data");
    return v;
  }

 private:
  std::unexpected<base::Error> Error(const std::string& what) const {
    return base::Fail("JSON: " + what + " at offset " + std::to_string(pos_));
  }
  void Space() {
    while (pos_ < s_.size() && std::strchr(" \t\r\n", s_[pos_]) != nullptr) ++pos_;
  }
  // Blanks before the character are skipped even when the answer is false.
  bool Eat(char c) {
    Space();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  base::Result<Json> Value() {
    Space();
    if (pos_ >= s_.size()) return Error("unexpected end");
    Json v;
    char c = s_[pos_];
    if (c == '{' || c == '[') {
      bool object = c == '{';
      v.kind = object ? Json::Kind::Object : Json::Kind::Array;
      ++pos_;
      // Empty containers are settled here because the loop below demands an item before it looks
      // for a comma. For the same reason "[1,]" is an error.
      if (Eat(object ? '}' : ']')) return v;
      do {
        if (object) {
          // String() expects the quote at pos_ and skips no blanks itself.
          Space();
          auto key = String();
          if (!key) return std::unexpected(key.error());
          if (!Eat(':')) return Error("expected ':'");
          v.keys.push_back(std::move(*key));
        }
        auto item = Value();
        if (!item) return item;
        v.items.push_back(std::move(*item));
      } while (Eat(','));
      if (!Eat(object ? '}' : ']')) return Error("expected end of container");
      return v;
    }
    if (c == '"') {
      auto str = String();
      if (!str) return std::unexpected(str.error());
      v.kind = Json::Kind::String;
      v.text = std::move(*str);
      return v;
    }
    // Only the start of the text is compared. In "truex" the word is taken and the caller then
    // stumbles over the x.
    for (auto [word, kind, value] :
         {std::tuple{"true", Json::Kind::Bool, true}, std::tuple{"false", Json::Kind::Bool, false},
          std::tuple{"null", Json::Kind::Null, false}}) {
      if (s_.substr(pos_).starts_with(word)) {
        pos_ += std::strlen(word);
        v.kind = kind;
        v.boolean = value;
        return v;
      }
    }
    size_t start = pos_;
    while (pos_ < s_.size() && std::strchr("+-0123456789.eE", s_[pos_]) != nullptr) ++pos_;
    if (start == pos_) return Error("unexpected character");
    v.kind = Json::Kind::Number;
    // strtod needs a terminated string, which a view into the line is not, hence the copy.
    v.number = std::strtod(std::string(s_.substr(start, pos_ - start)).c_str(), nullptr);
    return v;
  }

  base::Result<std::string> String() {
    if (pos_ >= s_.size() || s_[pos_] != '"') return Error("expected string");
    ++pos_;
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash at the very end leaves pos_ at the end of the text, so the check after the
      // loop reports an unterminated string.
      if (pos_ >= s_.size()) break;
      char e = s_[pos_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          auto cp = Hex4();
          if (!cp) return std::unexpected(cp.error());
          uint32_t code = *cp;
          if (code >= 0xD800 && code < 0xDC00 && s_.substr(pos_).starts_with("\\u")) {
            pos_ += 2;
            auto low = Hex4();
            if (!low) return std::unexpected(low.error());
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          }
          AppendUtf8(out, code);
          break;
        }
        default: out += e;  // \" \\ \/
      }
    }
    if (pos_ >= s_.size()) return Error("unterminated string");
    ++pos_;
    return out;
  }

  base::Result<uint32_t> Hex4() {
    if (pos_ + 4 > s_.size()) return Error("short \\u escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char h = s_[pos_++];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') v |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= static_cast<uint32_t>(h - 'A' + 10);
      else return Error("bad \\u escape");
    }
    return v;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// Collects six bits per character and emits a byte whenever eight are there. "TWE=" gives 'M'
// after the W and 'a' after the E; the two bits left over are dropped.
std::string Base64Decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = value(c);
    if (v < 0) continue;  // padding
    // Old bits simply shift out at the top; at most the low twelve still matter here.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// Each line is a JSON document of its own. A bad one fails the test but the rest are still read; a
// file that can't be opened gives an empty list.
std::vector<Json> ReadLog(const std::string& path) {
  std::vector<Json> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto v = JsonReader(line).Document();
    if (!v) {
      ADD_FAILURE() << "bad log line in " << path << ": " << v.error().message;
      continue;
    }
    entries.push_back(std::move(*v));
  }
  return entries;
}

void Reap(pid_t pid) {
  // Give the child a moment to leave on its own, then make it.
  for (int i = 0; i < 200; ++i) {
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    // An error other than an interruption means there is no such child left to wait for.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  // SIGKILL alone would leave a zombie; this wait collects it.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

}  // namespace

std::optional<std::string> LoggedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The sizes must match first, since std::equal takes the length from k alone and would read
    // past a shorter name.
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(),
                                              [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return v;
    }
  }
  return std::nullopt;
}

base::Result<std::unique_ptr<TestServer>> TestServer::Start() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvl-testserver-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return base::Fail("mkdtemp: " + std::string(std::strerror(errno)));
  // Made before the pipes and the child, so that every later return runs the destructor, which
  // cleans up whatever has been recorded in the object by then.
  std::unique_ptr<TestServer> srv(new TestServer());
  srv->dir_ = tmpl;

  int in_pipe[2], out_pipe[2];
  // With O_CLOEXEC the child keeps only the copies dup2 makes. If it inherited the write end of
  // its own standard input, closing ours would never show it an end of file.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return base::Fail("pipe: " + std::string(std::strerror(errno)));
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return base::Fail("pipe: " + std::string(std::strerror(errno)));
  }
  std::string python = "/usr/bin/python3";
  std::string script = SupportDir() + "/testserver.py";
  std::string dir_flag = "--dir";
  // These pointers lead into the strings above, which must stay alive and unchanged until
  // posix_spawn returns.
  std::vector<char*> argv = {python.data(), script.data(), dir_flag.data(), srv->dir_.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here; while we held the write end of its output, read() could not
  // report that the child had gone.
  close(in_pipe[0]);
  close(out_pipe[1]);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return base::Fail("starting " + python + ": " + std::strerror(rc));
  }
  srv->pid_ = pid;
  srv->stdin_fd_ = in_pipe[1];  // closing it tells the child to stop

  // The ready line: one JSON object. Certificates take a moment to make.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The line may arrive in pieces. Polling with the time that is left keeps read() from blocking
  // past the deadline, and a poll that times out comes back to the check at the top.
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      close(out_pipe[0]);
      return base::Fail("testserver.py did not get ready within 60 s");
    }
    pollfd pfd{out_pipe[0], POLLIN, 0};
    int n = poll(&pfd, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buf[4096];
    ssize_t got = read(out_pipe[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(out_pipe[0]);
      return base::Fail("testserver.py (" + script + ") exited before it was ready; see its standard error");
    }
    line.append(buf, static_cast<size_t>(got));
  }
  close(out_pipe[0]);  // nothing more is printed there

  // The temporary substring lives until the end of this statement, long enough for the parse.
  auto info = JsonReader(line.substr(0, line.find('\n'))).Document();
  if (!info) return base::Fail("testserver.py ready line: " + info.error().message);
  srv->https_port_ = info->Int("https_port");
  srv->proxy_port_ = info->Int("proxy_port");
  srv->ca_file_ = info->Str("ca_file");
  srv->ca_dir_ = info->Str("ca_dir");
  srv->other_ca_file_ = info->Str("other_ca_file");
  srv->script_ = info->Str("script");
  srv->log_ = info->Str("log");
  // Only the ports, the script and the log are required; the certificate paths may come back
  // empty.
  if (srv->https_port_ <= 0 || srv->proxy_port_ <= 0 || srv->script_.empty() || srv->log_.empty()) {
    return base::Fail("testserver.py ready line lacks fields: " + line);
  }
  return srv;
}

// The order matters: end of file asks the child to stop, Reap() makes sure it is gone, and only
// then is the directory it works in removed.
TestServer::~TestServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) Reap(pid_);
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string TestServer::ProxyUrl() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }

std::string TestServer::Url(std::string_view path) { return "https://open.corvella.com" + std::string(path); }

// The path is appended as it stands, so it has to bring its leading slash.
std::string TestServer::DirectUrl(std::string_view path) const {
  return "https://localhost:" + std::to_string(https_port_) + std::string(path);
}

// Writes a neighbouring file and renames it over the script, so a reader finds either the old text
// or the new, never half of one.
void TestServer::SetScript(std::string_view json) const {
  std::string tmp = script_ + ".tmp";
  {
    // The inner block closes the stream before the rename; text still in its buffer would
    // otherwise be missing from the renamed file.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << json;
    if (!out) {
      ADD_FAILURE() << "cannot write " << tmp;
      return;
    }
  }
  if (std::rename(tmp.c_str(), script_.c_str()) != 0) {
    ADD_FAILURE() << "cannot replace " << script_ << ": " << std::strerror(errno);
  }
}

std::vector<LoggedRequest> TestServer::Requests() const {
  std::vector<LoggedRequest> out;
  for (const Json& e : ReadLog(log_)) {
    if (e.Str("kind") != "request") continue;
    LoggedRequest r;
    r.method = e.Str("method");
    r.target = e.Str("target");
    r.path = e.Str("path");
    r.host = e.Str("host");
    r.sni = e.Str("sni");
    r.proxied = e.Str("proxied");
    r.body = Base64Decode(e.Str("body_base64"));
    if (const Json* hs = e.Get("headers")) {
      for (const Json& h : hs->items) {
        // Headers are logged as [name, value] pairs, which keeps their order and any repeated
        // names. An entry of another size is passed over.
        if (h.items.size() == 2) r.headers.emplace_back(h.items[0].text, h.items[1].text);
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<LoggedConnect> TestServer::Connects() const {
  std::vector<LoggedConnect> out;
  for (const Json& e : ReadLog(log_)) {
    if (e.Str("kind") == "connect") out.push_back({e.Str("target"), e.Int("status")});
  }
  return out;
}

// Requests and connects share this log, so both lists start again from nothing.
void TestServer::ClearLog() const { std::ofstream(log_, std::ios::trunc); }

}  // namespace testsupport
