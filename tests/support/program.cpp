/*
 * Runs the command tree inside the test process on a fake store, transport, clock and environment,
 * and compares what it printed and sent. Program::Run gives the tree fresh streams and turns its
 * result into an Outcome; SameOutcome compares two of these and has LineDiff show the streams that
 * differ. GatewayForm checks the one recorded request and hands back its fields. Run renews only
 * the streams: env, secrets and the transport are left as earlier runs and the test made them.
 */
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cmd/root.h"

namespace testsupport {

namespace {

// Whether `text` is made of `form`'s characters: 'd' a digit, 'h' a small
// hexadecimal digit, anything else itself.
bool Shaped(const std::string& text, const std::string& form) {
  // Equal lengths keep form[i] below within range.
  if (text.size() != form.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (form[i] == 'd'   ? !(c >= '0' && c <= '9')
        : form[i] == 'h' ? !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
                         : c != form[i])
      return false;
  }
  return true;
}

}  // namespace

std::string LineDiff(const std::string& want, const std::string& got) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      // A line keeps its line feed, so "a\n" and "a" count as different and a missing last line
      // feed shows in the diff.
      size_t end = nl == std::string::npos ? text.size() : nl + 1;
      out.push_back(text.substr(start, end - start));
      start = end;
    }
    return out;
  };
  const std::vector<std::string> a = lines(want), b = lines(got);
  if (a == b) return "";
  // The longest common subsequence of lines, then the walk along it.
  std::vector<std::vector<size_t>> lcs(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  // lcs[i][j] is the length for the lines from a[i] and b[j] on. Each cell needs its neighbours at
  // i + 1 and j + 1, hence the filling from the end; the extra row and column of zeros stand for
  // an exhausted side.
  for (size_t i = a.size(); i-- > 0;)
    for (size_t j = b.size(); j-- > 0;)
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  std::string diff;
  auto put = [&diff](char mark, const std::string& line) {
    diff += mark;
    diff += line;
    if (!line.ends_with('\n')) diff += "\\ (no line feed at the end)\n";
  };
  size_t i = 0, j = 0;
  // On a tie the wanted line goes first: "a\nb\n" against "a\nc\n" gives " a", "-b", "+c". Testing
  // j == b.size() before the table is read keeps j + 1 inside it.
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      put(' ', a[i++]);
      ++j;
    } else if (i < a.size() && (j == b.size() || lcs[i + 1][j] >= lcs[i][j + 1])) {
      put('-', a[i++]);
    } else {
      put('+', b[j++]);
    }
  }
  return diff;
}

::testing::AssertionResult SameOutcome(const char* got_text, const char* want_text, const Outcome& got,
                                       const Outcome& want) {
  if (got == want) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << got_text << " is not " << want_text << " (- wanted, + got):\n";
  if (got.status != want.status) failure << "status: wanted " << want.status << ", got " << got.status << "\n";
  if (got.out != want.out) failure << "--- standard output\n" << LineDiff(want.out, got.out);
  if (got.err != want.err) failure << "--- standard error\n" << LineDiff(want.err, got.err);
  return failure;
}

Outcome CommandTest::Run(const cli::Args& args, std::string input) {
  cli::Args full = command_;
  full.insert(full.end(), args.begin(), args.end());
  return program.Run(full, std::move(input));
}

// The line feed added after usage_ comes on top of any that the usage text ends with.
std::string CommandTest::Error(const std::string& message) const { return "Error: " + message + "\n" + usage_ + "\n"; }

Outcome CommandTest::Failed(const std::string& message, std::string out) const {
  return Outcome{1, std::move(out), Error(message)};
}

void PrintTo(const Outcome& outcome, std::ostream* os) {
  *os << "status " << outcome.status << "\n--- out ---\n" << outcome.out << "\n--- err ---\n" << outcome.err;
}

// Members are initialized in the order the class declares them, not the order here: env, secrets,
// transport and the streams must stay declared before ctx_ and deps_, which are made from them,
// and root_ after deps_. The clock is fixed, so timestamps are the same in each run.
Program::Program(cmd::Settings settings)
    : env{{"HOME", "/nonexistent/cvl-home"},
          {"USERPROFILE", "C:\\nonexistent\\cvl-home"},
          {"CVL_APP_KEY", kAppKey},
          {"CVL_APP_SECRET", kAppSecret}},
      ctx_{.out = out_, .err = err_, .in = in_, .getenv = MapEnvOf(env)},
      deps_{.settings = std::move(settings),
            .secrets = secrets,
            .transport = transport,
            .now = [] { return std::chrono::system_clock::time_point(kNow); }},
      root_(cmd::NewRootCmd(deps_)) {}

Outcome Program::Run(const cli::Args& args, std::string input) {
  out_text_.clear();
  err_text_.clear();
  out_ = base::StringSink(out_text_);
  err_ = base::StringSink(err_text_);
  in_ = base::StringSource(std::move(input));
  const bool ok = cli::Execute(*root_, ctx_, args).has_value();
  // The Outcome takes copies of the texts, so it stays valid when the next run clears them.
  return Outcome{ok ? 0 : 1, out_text_, err_text_};
}

std::map<std::string, std::string> Program::GatewayForm() const {
  std::map<std::string, std::string> fields;
  // Run doesn't empty `received`, so requests of earlier runs count here too. The failure is
  // recorded without ending the test, which goes on with an empty map.
  if (transport.received.size() != 1) {
    ADD_FAILURE() << transport.received.size() << " requests sent, not one";
    return fields;
  }
  const FakeTransport::Received& sent = transport.received[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, kGatewayUrl);
  EXPECT_EQ(sent.content_type, "application/x-www-form-urlencoded");
  // The names are also kept as a list, since the map sorts its keys and merges duplicates, which
  // would hide the order they were sent in.
  std::vector<std::string> names;
  for (auto& [name, value] : FormFields(sent.body.value_or(""))) {
    names.push_back(name);
    fields[name] = value;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"appkey", "bizcontent", "contenttype", "method", "sign", "timestamp",
                                             "version"}));
  // A field that wasn't sent reads as empty through operator[], so these checks fail on it rather
  // than throw.
  EXPECT_EQ(fields["contenttype"], "json");
  EXPECT_EQ(fields["version"], "v1.0");
  EXPECT_TRUE(Shaped(fields["timestamp"], "dddd-dd-dd dd:dd:dd")) << fields["timestamp"];
  EXPECT_TRUE(Shaped(fields["sign"], std::string(32, 'h'))) << fields["sign"];
  return fields;
}

}  // namespace testsupport
