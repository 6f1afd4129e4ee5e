// The golden scripts played in-process: every case of tests/golden/*.golden
// run on testsupport::Program, its answers given by the fake transport, with
// the environment, files, standard input and credentials that
// tests/e2e/golden.py gives the binary, and compared as golden.py compares
// them. One GoogleTest case per golden case, "<topic>.<case name>"; a case
// that only the real process, TLS stack, proxy or secret store can show is
// skipped with the reason (WhyNotInProcess).
//
//   golden_test --gtest_filter='api_call.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/md5.h"
#include "base/unicode.h"
#include "json/json.h"
#include "support/fake_transport.h"
#include "support/golden_file.h"
#include "support/program.h"
#include "support/scratch.h"

namespace {

namespace golden = testsupport::golden;
using testsupport::FakeTransport;

// RenderRequests compares the content type with this text as a whole, so one that carries a
// parameter such as a charset is shown as a plain body and not as form fields.
constexpr char kForm[] = "application/x-www-form-urlencoded";
// The order counts: RenderRequests joins names and values in this order to rebuild the signature,
// so a changed order changes the digest. A form that lacks one of the six gets no signature
// computed for it.
constexpr const char* kSignedFields[] = {"appkey", "bizcontent", "contenttype", "method", "timestamp", "version"};

// Takes a negative char as well, as the bytes of UTF-8 text can be, where std::isdigit would be
// undefined.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ---- The gateway's script ----------------------------------------------------

// One rule of an answer section: what it matches and the reply it makes.
struct Rule {
  // Unset matches whatever the request has. ReadJsonRule stores the method in lower case, as
  // Answer compares it; the path may include a query.
  std::optional<std::string> method, path;
  long status = 200;
  std::string body;
  // When not empty, ReadJsonRule makes the status 302 unless the rule gives one itself.
  std::string location;
  std::vector<std::string> encodings;  // the Content-Encoding lines
  bool gzip = false;
};

// The rules of a case, or why the fake transport cannot play them.
struct Script {
  // Not complete once `unplayable` is set, since ReadScript stops at the first rule it cannot
  // play.
  std::vector<Rule> rules;
  std::optional<std::string> unplayable;
};

// The keys of the test server's rules that the fake transport plays; a rule
// with any other (faults, streamed or raw bodies, times...) needs the server.
constexpr std::string_view kPlayedKeys[] = {"method", "path", "status", "body", "headers", "redirect", "gzip"};

// Judges a value by its raw JSON text, without decoding it: null, false, 0, "" and empty
// containers count as false.
bool Truthy(const json::Raw& v) {
  switch (v.kind) {
    case json::Kind::Null: return false;
    case json::Kind::Bool: return v.text == "true";
    // True as soon as there is a character other than a zero, a sign, a point or an exponent
    // letter: "-0.0" has none and is false, "0.5" has its 5 and is true.
    case json::Kind::Number: return v.text.find_first_not_of("0.-+eE") != std::string_view::npos;
    // The raw text still has its two quotes, so an empty string is of size 2.
    case json::Kind::String: return v.text.size() > 2;
    default: return !json::Members(v).empty() || !json::Elements(v).empty();
  }
}

// `what` begins the error message, as in "body is a string".
base::Result<std::string> Text(const json::Raw& v, const std::string& what) {
  if (v.kind != json::Kind::String) return base::Fail(what + " is a string");
  return json::StringValue(v);
}

// A rule written as a JSON object of the test server's keys.
base::Result<> ReadJsonRule(std::string_view line, Rule& rule, Script& script) {
  if (auto valid = json::Validate(line); !valid) return std::unexpected(valid.error());
  const json::Raw object = json::RawOf(line);
  if (object.kind != json::Kind::Object) return base::Fail("a rule is a JSON object");
  // The default status is 200, so the value alone cannot tell a rule that says 200 from one that
  // says nothing; the redirect's default below depends on the difference.
  bool status_given = false;
  for (const json::RawMember& m : json::Members(object)) {
    if (std::find(std::begin(kPlayedKeys), std::end(kPlayedKeys), m.key) == std::end(kPlayedKeys)) {
      // No error: the case is sound and only has to be skipped here. The rule is left half read,
      // which does no harm because ReadScript looks at `unplayable` before it keeps a rule.
      script.unplayable =
          "its answer uses the test server's key \"" + m.key + "\", which the fake transport does not play";
      return {};
    }
    if (m.key == "method" || m.key == "path" || m.key == "body" || m.key == "redirect") {
      auto text = Text(m.value, m.key);
      if (!text) return std::unexpected(text.error());
      if (m.key == "method") rule.method = base::AsciiLower(*text);
      if (m.key == "path") rule.path = *text;
      if (m.key == "body") rule.body = *text;
      if (m.key == "redirect") rule.location = *text;
    } else if (m.key == "status") {
      // A status may be a JSON number or a string. Of a number the raw text is taken, so 302
      // passes the check below, while 3e2 or -1 is refused for its characters.
      std::string digits(m.value.text);
      if (m.value.kind == json::Kind::String) digits = json::StringValue(m.value);
      if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
        return base::Fail("status is a number of three digits");
      // Cannot throw: the check above leaves one to three digits.
      rule.status = std::stol(digits);
      status_given = true;
    } else if (m.key == "gzip") {
      rule.gzip = Truthy(m.value);
    } else {  // headers: {"name": "value"} or [["name", "value"]]
      // Both spellings are gathered into one list so that the check after them is written once.
      // The list of pairs can repeat a name, and the repeated values then stay in their order.
      std::vector<std::pair<std::string, std::string>> headers;
      if (m.value.kind == json::Kind::Object) {
        for (const json::RawMember& h : json::Members(m.value)) {
          auto value = Text(h.value, "a header's value");
          if (!value) return std::unexpected(value.error());
          headers.emplace_back(h.key, *value);
        }
      } else if (m.value.kind == json::Kind::Array) {
        for (const json::Raw& pair : json::Elements(m.value)) {
          const std::vector<json::Raw> kv =
              pair.kind == json::Kind::Array ? json::Elements(pair) : std::vector<json::Raw>{};
          // An element that is no array was turned into an empty list above, so it fails here with
          // the same message as an array of the wrong length.
          if (kv.size() != 2) return base::Fail("headers are [[name, value]...]");
          auto name = Text(kv[0], "a header's name");
          auto value = Text(kv[1], "a header's value");
          if (!name || !value) return base::Fail("a header is a pair of strings");
          headers.emplace_back(*name, *value);
        }
      } else {
        return base::Fail("headers are an object or a list of pairs");
      }
      // A fake reply has a field for the encoding but none for other headers, so a single other
      // name makes the whole case unplayable rather than being dropped silently.
      for (auto& [name, value] : headers) {
        if (base::AsciiLower(name) != "content-encoding") {
          script.unplayable = "its answer sends the header " + name + ", which the fake transport does not play";
          return {};
        }
        rule.encodings.push_back(value);
      }
    }
  }
  // Decided after the loop because the keys come in any order: {"redirect": "/b"} becomes a 302,
  // while a "status" of 301 before or after it stays 301.
  if (!status_given && !rule.location.empty()) rule.status = 302;
  return {};
}

// The answer section read as tests/e2e/golden.py reads it: `STATUS BODY` or
// a JSON rule a line.
base::Result<Script> ReadScript(const golden::Case& c) {
  Script script;
  const golden::Section* answer = c.Input("answer");
  // Without an answer section the script is empty but playable; Play then sets up no gateway at
  // all.
  if (answer == nullptr) return script;
  auto items = answer->Items();
  if (!items) return base::Fail(c.Where() + ": " + items.error().message);
  int n = 0;
  for (const std::string& line : *items) {
    // Counted before blank lines are passed over, so the number in an error is the line's place in
    // the section.
    ++n;
    if (base::TrimBlanks(line).empty()) continue;
    Rule rule;
    // Three digits, then the end or a space: "404" and "201 text" are short, while "20 x" and
    // "2010 x" go to the JSON reader and fail there.
    const bool short_form = line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, IsDigit) &&
                            (line.size() == 3 || line[3] == ' ');
    if (short_form) {
      rule.status = std::stol(line.substr(0, 3));
      // Drops exactly one space after the status; further spaces, also at the end, belong to the
      // body.
      rule.body = line.size() > 3 ? line.substr(4) : "";
    } else if (auto read = ReadJsonRule(line, rule, script); !read) {
      return base::Fail(c.Where() + ": answer line " + std::to_string(n) + ": " + read.error().message);
    }
    // Checked before the rule is kept, as it may be half read. Lines after it are not looked at,
    // so a mistake in them goes unreported in this run.
    if (script.unplayable) return script;
    script.rules.push_back(std::move(rule));
  }
  return script;
}

// The path and query of a URL ("/" when it has no path).
std::string TargetOf(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

// The reply of the test server to a request: the first rule that matches
// it, else a 404 that names the request.
FakeTransport::Reply Answer(const std::vector<Rule>& rules, const http::HopRequest& request) {
  const std::string target = TargetOf(request.url);
  const std::string path = target.substr(0, target.find('?'));
  // The order of the rules decides: a general rule placed before a narrower one hides it.
  for (const Rule& rule : rules) {
    if (rule.method && *rule.method != base::AsciiLower(request.method)) continue;
    // A rule's path may be written with or without the query: "/a" matches "/a?q=1" and "/a?q=2",
    // but "/a?q=1" matches only the first.
    if (rule.path && *rule.path != target && *rule.path != path) continue;
    std::vector<std::string> encodings = rule.encodings;
    // Put last because encodings are listed in the order they were applied, and gzip is the one
    // applied here. The rule's own encodings are only announced: with "br" and gzip the reply says
    // "br, gzip", yet its body is just gzipped.
    if (rule.gzip) encodings.emplace_back("gzip");
    std::string encoding;
    for (const std::string& e : encodings) encoding += (encoding.empty() ? "" : ", ") + e;
    return FakeTransport::Reply{.status = rule.status,
                                .body = rule.gzip ? testsupport::Gzip(rule.body) : rule.body,
                                .location = rule.location,
                                .encoding = encoding};
  }
  // The body names the request, so an expected output can show which call had no rule.
  return FakeTransport::Reply{.status = 404, .body = "no rule for " + request.method + " " + target + "\n"};
}

// ---- What the gateway received ------------------------------------------------

std::string Md5Hex(std::string_view text) {
  // A failed digest becomes a text that no sent signature should equal, so the case fails with a
  // readable difference instead of ending the run.
  auto digest = base::Md5(text);
  if (!digest) return "(no MD5: " + digest.error().message + ")";
  std::string out;
  for (unsigned char byte : *digest) base::AppendHex(out, byte, 2);
  return out;
}

bool IsTimestamp(const std::string& s) {
  // A 'd' stands for one digit and the other characters for themselves. Only the form is checked,
  // not the calendar: "2024-99-99 99:99:99" passes too.
  constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  if (s.size() != kShape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (kShape[i] == 'd' ? !IsDigit(s[i]) : s[i] != kShape[i]) return false;
  return true;
}

// The requests as a request section shows them (tests/e2e/golden.py's
// render_requests): the request line, the content type, and a form's fields
// one a line, a signature right for the fields and `secret` and a
// well-formed timestamp as placeholders.
std::string RenderRequests(const std::vector<FakeTransport::Received>& requests, const std::string& secret) {
  std::string out;
  for (const FakeTransport::Received& req : requests) {
    if (!out.empty()) out += "\n";
    out += req.method + " " + req.url + "\n";
    if (!req.content_type.empty()) out += "Content-Type: " + req.content_type + "\n";
    // A missing body and an empty one look alike: the request then ends after its header lines.
    const std::string body = req.body.value_or("");
    if (body.empty()) continue;
    if (req.content_type != kForm) {
      out += "body: " + body + "\n";
      continue;
    }
    const auto pairs = testsupport::FormFields(body);
    // Serves only the signature. The lines shown come from `pairs`, so a repeated name shows as
    // often as it occurs.
    std::map<std::string, std::string> fields;
    for (const auto& [key, value] : pairs) fields[key] = value;  // the last of a repeated name
    // Asked first because fields[k] below would add a missing name with an empty value, and a
    // signature would then be computed for a form that is not complete.
    const bool signable = std::all_of(std::begin(kSignedFields), std::end(kSignedFields),
                                      [&](const char* k) { return fields.contains(k); });
    std::string sign;
    if (signable) {
      // The signed text is the secret, then each name directly followed by its value, then the
      // secret again, all lowered before the MD5: "testsecretappkeytestkeybizcontent{}..." for the
      // secret TestSecret and the key TestKey.
      std::string text = secret;
      for (const char* k : kSignedFields) text += k + fields[k];
      sign = Md5Hex(base::SimpleLower(text + secret));
    }
    for (const auto& [key, value] : pairs) {
      // Starts as the value sent, so a wrong signature or an ill-formed timestamp shows as it is
      // and differs from the placeholder in the golden file.
      std::string shown = value;
      if (key == "timestamp" && IsTimestamp(value)) shown = "<YYYY-MM-DD hh:mm:ss>";
      else if (key == "sign" && signable && value == sign) shown = "<valid signature>";
      out.append(key).append("=").append(shown).append("\n");
    }
  }
  return out;
}

// ---- Playing a case ---------------------------------------------------------------

// What only the real run reaches: the proxy and the CA of the TLS stack,
// and the session bus of the secret store.
constexpr std::string_view kRealStackVariables[] = {"HTTPS_PROXY",
                                                    "https_proxy",
                                                    "HTTP_PROXY",
                                                    "http_proxy",
                                                    "ALL_PROXY",
                                                    "all_proxy",
                                                    "NO_PROXY",
                                                    "no_proxy",
                                                    "SSL_CERT_FILE",
                                                    "SSL_CERT_DIR",
                                                    "DBUS_SESSION_BUS_ADDRESS"};

// Runs of spaces and tabs separate the words, and no word is empty.
std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    // Blanks at the end leave i where `start` is, which would otherwise add an empty word.
    if (i > start) words.emplace_back(s.substr(start, i - start));
  }
  return words;
}

// The names an env line sets or unsets.
std::vector<std::string> EnvNames(const std::string& line) {
  // "unset A B" gives A and B. The prefix guarantees a first word, so the erase below has
  // something to remove.
  if (line.starts_with("unset ")) {
    auto words = Words(line);
    words.erase(words.begin());
    return words;
  }
  // "A=b=c" gives A. A line without "=" comes back whole; it is Play that refuses it.
  return {line.substr(0, line.find('='))};
}

// Why a case cannot be played in-process, if it cannot. The rule, from the
// case alone: its answer needs the test server's own features; its
// environment touches what only the real HTTP stack or secret store reads
// (proxies, CA certificates, the session bus); its request shows headers
// beyond the content type, which only the wire carries; or its output shows
// the real secret store's failure (the words of D-Bus).
std::optional<std::string> WhyNotInProcess(const golden::Case& c, const Script& script) {
  if (script.unplayable) return script.unplayable;
  if (const golden::Section* env = c.Input("env")) {
    // An env section that cannot be read gives no names here; Play reads it again and returns its
    // error.
    for (const std::string& line : env->Items().value_or(std::vector<std::string>{}))
      for (const std::string& name : EnvNames(line))
        if (std::find(std::begin(kRealStackVariables), std::end(kRealStackVariables), name) !=
            std::end(kRealStackVariables))
          return "it sets " + name + ", which only the real HTTP stack or secret store reads";
  }
  if (auto it = c.expected.find("request"); it != c.expected.end()) {
    // Goes line by line, so that the header's name counts only at the start of a line and not
    // within a body. The 15 is the length of "Authorization: ", colon and space included.
    for (size_t at = 0; at < it->second.size();) {
      // A last line without a newline ends at the text's size; `at` then moves past it and the
      // loop stops.
      const size_t end = std::min(it->second.find('\n', at), it->second.size());
      if (it->second.compare(at, 15, "Authorization: ") == 0)
        return "its request shows the Authorization header, which only the wire carries";
      at = end + 1;
    }
  }
  for (const char* kind : {"stdout", "stderr"}) {
    auto it = c.expected.find(kind);
    if (it != c.expected.end() && base::AsciiLower(it->second).find("dbus") != std::string::npos)
      return std::string("its ") + kind + " shows the real secret store's failure (D-Bus)";
  }
  return std::nullopt;
}

std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position, so with a text to insert the loop would never end.
  if (from.empty()) return text;
  // Goes on behind the inserted text, so a `to` that contains `from` is not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The run's working directory, for as long as it lives.
class WorkingDirectory {
 public:
  // The old directory is saved before the change. The current directory belongs to the whole
  // process, so two of these must not overlap in different threads.
  explicit WorkingDirectory(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() {
    // The overload with an error code does not throw for a failed change; an exception leaving a
    // destructor would end the process.
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }
  // A copy would switch the directory back a second time, at a moment of its own.
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

struct Played {
  testsupport::Outcome outcome;
  // Unset and empty differ: unset is not compared, while an empty text is, so a case with an
  // answer section but no request section checks that nothing was sent.
  std::optional<std::string> request;  // for a case with an answer section
};

// Runs the case as tests/e2e/golden.py runs the binary: a fresh $WORK as
// the working directory with the case's files; the tests' PATH alone, and
// for a case with an answer the gateway's environment (HOME at $WORK/home,
// no session bus, the test credentials; the proxy and CA stand for the
// real run's); then the case's env lines.
base::Result<Played> Play(const golden::Case& c, const Script& script) {
  testsupport::ScratchDir scratch("cvl-golden");
  const std::string work = scratch.Utf8();
  for (const golden::Section& s : c.inputs) {
    if (s.kind != "file") continue;
    // The name is passed as UTF-8 explicitly; from a plain char string Windows would read it in
    // its own code page.
    const std::filesystem::path path =
        scratch.path() / std::filesystem::path(std::u8string(s.arg.begin(), s.arg.end()));
    std::filesystem::create_directories(path.parent_path());
    // Binary, so that Windows does not turn newlines into CR LF and the program reads exactly the
    // section's bytes.
    std::ofstream(path, std::ios::binary) << s.Data().value_or("");
  }
  testsupport::Program program;
  const char* path = std::getenv("PATH");
  // Assigns the whole environment, so nothing else the test process was started with is put into
  // it. The lines below add to this one entry.
  program.env = {{"PATH", path != nullptr ? path : "/usr/bin:/bin"}};
  const bool gateway = c.Input("answer") != nullptr;
  if (gateway) {
    const std::filesystem::path home = scratch.path() / "home";
    std::filesystem::create_directory(home);
    program.env["HOME"] = work + "/home";
#ifdef _WIN32
    program.env["USERPROFILE"] = work + "/home";
#endif
    program.env["HTTPS_PROXY"] = "http://127.0.0.1:1";
    program.env["SSL_CERT_FILE"] = work + "/ca.pem";
    program.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/cvl-e2e-bus";
    program.env["CVL_APP_KEY"] = testsupport::kAppKey;
    program.env["CVL_APP_SECRET"] = testsupport::kAppSecret;
    // Refers to the caller's script, which outlives this function's `program`.
    program.transport.responder = [&script](const http::HopRequest& request) { return Answer(script.rules, request); };
  }
  // After the gateway's settings, so that a case can replace or unset them. The lines work in
  // order, and a later one wins.
  if (const golden::Section* env = c.Input("env")) {
    auto items = env->Items();
    if (!items) return std::unexpected(items.error());
    for (const std::string& line : *items) {
      if (base::TrimBlanks(line).empty()) continue;
      if (line.starts_with("unset ")) {
        for (const std::string& name : EnvNames(line)) program.env.erase(name);
        continue;
      }
      // The first "=" separates, so a value may contain more of them. Position 0 would mean an
      // empty name and is refused.
      const size_t eq = line.find('=');
      if (eq == std::string::npos || eq == 0)
        return base::Fail(c.Where() + ": env line '" + line + "': NAME=value or unset NAME...");
      program.env[line.substr(0, eq)] = Replaced(line.substr(eq + 1), golden::kWork, work);
    }
  }
  cli::Args args;
  // $WORK is replaced after the command line was split, so a scratch path with a space in it stays
  // within one argument.
  for (const std::string& a : c.args) args.push_back(Replaced(a, golden::kWork, work));
  std::string input;
  if (const golden::Section* stdin_section = c.Input("stdin")) input = stdin_section->Data().value_or("");

  Played played;
  {
    // In a block of its own, so that the old directory is back before `scratch` goes out of scope:
    // Windows does not let a process's current directory be removed.
    WorkingDirectory cwd(scratch.path());
    played.outcome = program.Run(args, input);
  }
  // The way back: the scratch path differs from run to run, so the output is compared with $WORK
  // in its place.
  played.outcome.out = Replaced(played.outcome.out, work, golden::kWork);
  played.outcome.err = Replaced(played.outcome.err, work, golden::kWork);
  if (gateway) {
    // The signature is checked against the secret the run really had, after the case's env lines.
    // Where they unset it, the test secret is used.
    auto secret = program.env.find("CVL_APP_SECRET");
    played.request = Replaced(RenderRequests(program.transport.received,
                                             secret != program.env.end() ? secret->second : testsupport::kAppSecret),
                              work, golden::kWork);
  }
  return played;
}

// A section the case does not have means empty output, so an unexpected message on stderr makes
// the case fail even if the file never mentions stderr.
std::string Expected(const golden::Case& c, const std::string& kind) {
  auto it = c.expected.find(kind);
  return it == c.expected.end() ? "" : it->second;
}

// Registered by hand in RegisterCases rather than with TEST. TestBody reads the script, skips what
// cannot be played, runs the rest and compares.
class GoldenCase : public ::testing::Test {
 public:
  explicit GoldenCase(const golden::Case& c) : case_(c) {}

  void TestBody() override {
    // Read before the question of skipping, so a malformed answer section fails even in a case
    // that would be skipped for its environment.
    auto script = ReadScript(case_);
    ASSERT_TRUE(script.has_value()) << script.error().message;
    if (auto why = WhyNotInProcess(case_, *script)) GTEST_SKIP() << case_.Where() << ": not in-process: " << *why;
    auto played = Play(case_, *script);
    ASSERT_TRUE(played.has_value()) << played.error().message;
    // Collects the differences and reports them in one failure, so that a wrong status is seen
    // together with the stderr that explains it.
    std::string report;
    if (played->outcome.status != case_.status)
      report +=
          "status: expected " + std::to_string(case_.status) + ", got " + std::to_string(played->outcome.status) + "\n";
    auto compare = [&report](const char* kind, const std::string& want, const std::string& got) {
      if (want != got) report += std::string("--- ") + kind + "\n" + testsupport::LineDiff(want, got);
    };
    compare("stdout", Expected(case_, "stdout"), played->outcome.out);
    compare("stderr", Expected(case_, "stderr"), played->outcome.err);
    if (played->request) compare("request", Expected(case_, "request"), *played->request);
    if (!report.empty()) ADD_FAILURE() << case_.Where() << " differs in-process (- expected, + got):\n" << report;
  }

 private:
  // Not a copy: the case must live until the tests have run, which the static list in
  // RegisterCases provides.
  const golden::Case& case_;
};

// A GoogleTest name of a case's name: letters and digits, the rest one "_".
std::string TestName(const std::string& name) {
  // "-x: y!" gives "x_y": the first dash is dropped since `out` is still empty, the colon and the
  // space make one "_", and the last one is trimmed. Bytes outside ASCII count as the rest, so a
  // name made only of them becomes "case".
  std::string out;
  for (char c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep) out += c;
    else if (!out.empty() && out.back() != '_') out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "case" : out;
}

std::filesystem::path GoldenDir() {
  // The environment variable goes before the path compiled in under the same name; set but empty,
  // it counts as not set.
  if (const char* dir = std::getenv("CVL_GOLDEN_DIR"); dir != nullptr && *dir != '\0') return dir;
  return CVL_GOLDEN_DIR;
}

// Every case of every file, one test each; a file that cannot be read, or
// no file at all, is a failing test of its own.
void RegisterCases() {
  // Static because the registered tests refer to its cases and run only after this function has
  // returned.
  static std::vector<golden::File> files;
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  // With the error code, a directory that cannot be opened gives an empty range instead of
  // throwing, and so ends in the failing test for no files below.
  for (const auto& entry : std::filesystem::directory_iterator(GoldenDir(), error))
    if (entry.path().extension() == ".golden") paths.push_back(entry.path());
  // The order of a directory listing is unspecified; sorting makes the tests register in the same
  // order on each machine.
  std::sort(paths.begin(), paths.end());
  auto failing = [](const std::string& suite, const std::string& name, std::string message) {
    ::testing::RegisterTest(suite.c_str(), name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                            [message = std::move(message)]() -> ::testing::Test* {
                              struct Failing : ::testing::Test {
                                explicit Failing(std::string m) : message(std::move(m)) {}
                                void TestBody() override { ADD_FAILURE() << message; }
                                std::string message;
                              };
                              // GoogleTest takes ownership of the test a factory returns and
                              // deletes it after the run.
                              return new Failing(message);
                            });
  };
  if (paths.empty()) {
    failing("golden", "files", "no golden files in " + GoldenDir().string());
    return;
  }
  files.reserve(paths.size());
  for (const auto& path : paths) {
    const std::u8string utf8 = path.u8string();  // the program's paths are UTF-8 on every platform
    auto file = golden::ReadFile(std::string(utf8.begin(), utf8.end()));
    if (!file) {
      // One unreadable file costs one failing test, and the cases of the other files still run.
      failing(path.stem().string(), "format", file.error().message);
      continue;
    }
    files.push_back(std::move(*file));
  }
  // A second loop, once `files` has stopped growing: the factories below keep references to cases,
  // which need elements that stay where they are.
  for (const golden::File& file : files) {
    std::vector<std::string> names;
    for (const golden::Case& c : file.cases) {
      std::string name = TestName(c.name);
      // Names that differ only in punctuation, such as "a b" and "a-b", both become "a_b". The
      // line number tells the second from the first, as two cases of a file do not start on the
      // same line.
      if (std::find(names.begin(), names.end(), name) != names.end()) name += "_line" + std::to_string(c.line);
      names.push_back(name);
      ::testing::RegisterTest(file.topic.c_str(), name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                              [&c]() -> ::testing::Test* { return new GoldenCase(c); });
    }
  }
}

// ---- The runner's own pieces --------------------------------------------------

TEST(GoldenFormat, CommandLines) {
  // The quoting follows the shell: within double quotes a backslash disappears before a quote, a
  // backslash or a dollar but stays before an n. Variables are not expanded, since Play fills in
  // $WORK itself.
  struct Case {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"a b  c", {"a", "b", "c"}},
      {"--json '{\"k\": \"v\"}' ''", {"--json", "{\"k\": \"v\"}", ""}},
      {"\"a \\\" \\\\ \\$ \\n\" x\\ y", {"a \" \\ $ \\n", "x y"}},
      {"$'tab\\there' $'\\n\\r\\\\\\'\\x41\\u00e9'", {"tab\there", "\n\r\\'A\xc3\xa9"}},
      {"$'\\xff'", {"\xc3\xbf"}},  // a character, as the runner passes it on
      {"--file $WORK/p.json $x", {"--file", "$WORK/p.json", "$x"}},
      {"'-\xc3\xa9' a'b'\"c\"", {"-\xc3\xa9", "abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto words = golden::SplitCommand(c.line);
    ASSERT_TRUE(words.has_value()) << words.error().message;
    EXPECT_EQ(*words, c.words);
  }
  // Each of these breaks off within a quote or an escape, or uses an escape that does not exist,
  // and must be refused rather than guessed at.
  for (const char* line : {"'open", "\"open", "$'open", "$'\\q'", "$'\\x4'", "end\\"}) {
    EXPECT_FALSE(golden::SplitCommand(line).has_value()) << line;
  }
}

TEST(GoldenFormat, Sections) {
  // One case with a section of several kinds and both flags, alone and together, so that their
  // effects on each other show.
  const std::string text =
      "# a comment\n"
      "\n"
      "=== one\n"
      "$ cvl-cli docs get -m 'a b'\n"
      "--- env\n"
      "unset CVL_APP_KEY\n"
      "--- file dir/a (1).json (no newline at end)\n"
      "{}\n"
      "--- answer (escaped)\n"
      "200 a\\nb\n"
      "--- stdout (escaped, no newline at end)\n"
      "\\ufeffx\\t\\x00\\U0001f600\\\\\n"
      "--- stderr\n"
      "two\n"
      "\n"
      "--- status 1\n";
  auto file = golden::Parse(text, "t.golden");
  ASSERT_TRUE(file.has_value()) << file.error().message;
  EXPECT_EQ(file->topic, "t");
  ASSERT_EQ(file->cases.size(), 1u);
  const golden::Case& c = file->cases[0];
  EXPECT_EQ(c.Where(), "t.golden:3 (one)");
  EXPECT_EQ(c.args, (std::vector<std::string>{"docs", "get", "-m", "a b"}));
  ASSERT_NE(c.Input("file"), nullptr);
  EXPECT_EQ(c.Input("file")->arg, "dir/a (1).json");
  EXPECT_EQ(c.Input("file")->Data().value_or("?"), "{}");
  EXPECT_EQ(c.Input("answer")->Items().value_or(std::vector<std::string>{}), std::vector<std::string>{"200 a\nb"});
  // The length is given because the text holds a NUL: three bytes for U+FEFF, x, tab, NUL, four
  // for the emoji and the backslash make 11.
  EXPECT_EQ(c.expected.at("stdout"), std::string("\xef\xbb\xbfx\t\0\xf0\x9f\x98\x80\\", 11));
  // The blank line before the next section belongs to this one.
  EXPECT_EQ(c.expected.at("stderr"), "two\n\n");
  EXPECT_FALSE(c.expected.contains("request"));
  EXPECT_EQ(c.status, 1);
}

TEST(GoldenFormat, MalformedFiles) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"=== c\n$ cvl-cli\n--- stdout\nx\n", "t.golden:1 (c): the case never ends"},
      {"=== c\ncvl-cli\n--- status 0\n", "t.golden:1 (c): the line after the name is the command line"},
      {"=== c\n$ cvl-cli\n--- output\n--- status 0\n", "t.golden:1 (c): unknown section 'output'"},
      {"=== c\n$ cvl-cli\n--- stdout x\n--- status 0\n", "t.golden:1 (c): a file section, and no other, has a name"},
      {"=== c\n$ cvl-cli\n--- stdout (shouted)\n--- status 0\n", "t.golden:1 (c): unknown flag 'shouted'"},
      {"=== c\n$ cvl-cli\n--- status 0 (escaped)\n", "t.golden:1 (c): `--- status N`"},
      {"=== c\n$ cvl-cli\n--- request\n--- status 0\n",
       "t.golden:1 (c): a request is only sent to a gateway that has an answer section"},
      {"=== c\n$ cvl-cli\n--- stdout (escaped)\n\\q\n--- status 0\n", "t.golden:1 (c): bad escape '\\q'"},
      {"=== c\n$ cvl-cli\n--- stdout (escaped)\n\\ud800\n--- status 0\n", "t.golden:1 (c): no character '\\ud800'"},
      {"=== c\n$ cvl-cli\n--- stdout (no newline at end)\n--- status 0\n", "t.golden:1 (c): an empty section"},
      {"=== c\n$ cvl-cli\n--- status 0\n=== c\n$ cvl-cli\n--- status 0\n",
       "t.golden:4 (c): a second case of that name"},
      {"=== c\n$ cvl-cli\n--- status 0\nstray\n", "t.golden:4: outside a case, only comments"},
      {"=== c\n$ cvl-cli\n--- file /etc/x\n--- status 0\n", "t.golden:1 (c): file '/etc/x'"},
      {"=== c\n$ cvl-cli\n--- file a/../../x\n--- status 0\n", "t.golden:1 (c): file 'a/../../x'"},
      {"=== c\n$ cvl-cli\n--- stdin\n--- stdin\n--- status 0\n", "t.golden:1 (c): more than one stdin section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto file = golden::Parse(c.text, "t.golden");
    ASSERT_FALSE(file.has_value());
    // Looks for the message within the error, so that the error may say more around it.
    EXPECT_NE(file.error().message.find(c.message), std::string::npos) << file.error().message;
  }
}

// A signature or a timestamp shows as its placeholder only when it holds.
TEST(GoldenRequests, Placeholders) {
  // Spells out the signed text by hand instead of using kSignedFields, so that a change to that
  // list fails here.
  auto sign = [](const std::string& timestamp, const std::string& secret) {
    return Md5Hex(base::SimpleLower(secret + "appkeyTestKeybizcontent{}contenttypejsonmethodmtimestamp" + timestamp +
                                    "versionv1.0" + secret));
  };
  auto form = [](const std::string& timestamp, const std::string& signature) {
    // The fields must decode to the values in `sign`: %7B%7D is {}, and a "+" is the space of the
    // timestamp.
    return "appkey=TestKey&bizcontent=%7B%7D&contenttype=json&method=m&sign=" + signature +
           "&timestamp=" + Replaced(timestamp, " ", "+") + "&version=v1.0";
  };
  const std::string right = sign("2024-01-31 09:05:00", "TestSecret");
  // Well formed but made with another secret, so it must show as sent.
  const std::string other = sign("2024-01-31 09:05:00", "Other");
  struct Case {
    const char* name;
    std::string body, secret, sign, timestamp;
  } cases[] = {
      {"right", form("2024-01-31 09:05:00", right), "TestSecret", "sign=<valid signature>",
       "timestamp=<YYYY-MM-DD hh:mm:ss>"},
      {"other secret", form("2024-01-31 09:05:00", other), "TestSecret", "sign=" + other,
       "timestamp=<YYYY-MM-DD hh:mm:ss>"},
      {"forged", form("2024-01-31 09:05:00", std::string(32, '0')), "TestSecret", "sign=" + std::string(32, '0'),
       "timestamp=<YYYY-MM-DD hh:mm:ss>"},
      {"bad timestamp", form("2024-01-31T09:05:00", sign("2024-01-31T09:05:00", "TestSecret")), "TestSecret",
       "sign=<valid signature>", "timestamp=2024-01-31T09:05:00"},
      {"field missing", "appkey=TestKey&sign=" + right, "TestSecret", "sign=" + right, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = RenderRequests(
        {{.method = "POST", .url = testsupport::kGatewayUrl, .content_type = kForm, .body = c.body}}, c.secret);
    EXPECT_TRUE(shown.starts_with(std::string("POST ") + testsupport::kGatewayUrl + "\nContent-Type: " + kForm + "\n"))
        << shown;
    EXPECT_NE(shown.find("\n" + c.sign + "\n"), std::string::npos) << shown;
    // Empty where the form has no timestamp to look for.
    if (!c.timestamp.empty()) {
      EXPECT_NE(shown.find("\n" + c.timestamp + "\n"), std::string::npos) << shown;
    }
  }
  // Two requests, a blank line between; a body of another type as it came.
  EXPECT_EQ(RenderRequests({{.method = "GET", .url = "https://h/a"},
                            {.method = "POST", .url = "https://h/b", .content_type = "text/plain", .body = "x=1"}},
                           "s"),
            "GET https://h/a\n\nPOST https://h/b\nContent-Type: text/plain\nbody: x=1\n");
}

// The answer's rules pick replies as the test server does.
TEST(GoldenScript, Rules) {
  golden::Case c;
  c.file = "t.golden";
  // The last line is blank and must add no rule.
  c.inputs.push_back(
      {.kind = "answer",
       .arg = "",
       .flags = {},
       .lines = {R"({"method": "post", "path": "/a", "redirect": "/b"})",
                 R"({"path": "/b", "body": "zipped", "gzip": true, "headers": [["Content-Encoding", "br"]]})",
                 "201 rest of the line ", ""}});
  auto script = ReadScript(c);
  ASSERT_TRUE(script.has_value()) << script.error().message;
  ASSERT_FALSE(script->unplayable) << *script->unplayable;
  // Holds `script` by reference, so the assignments further down change what it answers from.
  auto answer = [&](const std::string& method, const std::string& url) {
    return Answer(script->rules, http::HopRequest{.method = method, .url = url});
  };
  // The method matches whatever its case, the query is ignored, and the 302 comes from the
  // redirect alone.
  FakeTransport::Reply moved = answer("POST", "https://h/a?q=1");
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.location, "/b");
  FakeTransport::Reply zipped = answer("GET", "https://other/b");
  EXPECT_EQ(zipped.status, 200);
  EXPECT_EQ(zipped.encoding, "br, gzip");
  EXPECT_EQ(zipped.body, testsupport::Gzip("zipped"));
  // The first rule is for POST and the second for another path, so this falls through to the short
  // rule, which matches everything.
  FakeTransport::Reply rest = answer("GET", "https://h/a");
  EXPECT_EQ(rest.status, 201);
  EXPECT_EQ(rest.body, "rest of the line ");

  c.inputs[0].lines = {"404"};
  script = ReadScript(c);
  ASSERT_TRUE(script.has_value());
  // A rule's own 404 has the empty body it was given, unlike the 404 for want of a rule below,
  // which names the request.
  EXPECT_EQ(answer("GET", "https://h/x").body, "");
  c.inputs[0].lines = {};
  script = ReadScript(c);
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(answer("GET", "https://h/x?y").status, 404);
  EXPECT_EQ(answer("GET", "https://h/x?y").body, "no rule for GET /x?y\n");

  // Well-formed rules the fake transport does not play: reading succeeds, and only the reason to
  // skip is set.
  for (const char* rule : {R"({"times": 1})", R"({"headers": {"Content-Length": "9"}})", R"({"body_json": {}})"}) {
    c.inputs[0].lines = {rule};
    script = ReadScript(c);
    ASSERT_TRUE(script.has_value()) << rule;
    EXPECT_TRUE(script->unplayable.has_value()) << rule;
  }
  // Malformed rules, by contrast, are errors, so that a typing mistake fails the case and does not
  // skip it.
  for (const char* rule : {"[1]", "{\"status\": \"abc\"}", "20 x", "{"}) {
    c.inputs[0].lines = {rule};
    EXPECT_FALSE(ReadScript(c).has_value()) << rule;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // What the file system throws while the cases are listed ends the run as
  // an error (in a case, GoogleTest reports it as that case's failure).
  try {
    ::testing::InitGoogleTest(&argc, argv);
    // Must stand before RUN_ALL_TESTS, since GoogleTest takes no new tests once it runs.
    RegisterCases();
    return RUN_ALL_TESTS();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "golden_test: %s\n", e.what());
    return 1;
  }
}
