// docs list in-process: the index copied as it arrives, or the failure.
#include <gtest/gtest.h>

#include "support/program.h"

namespace cmd::docs {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeTransport;
using testsupport::Outcome;

// Runs docs list against a fake transport and checks that the index reaches the output byte for
// byte, unpacked only when it is gzip. The table test covers encodings, broken bodies, HTTP
// statuses and a refused connection; the other tests cover redirects and time-outs. A failure
// after some of the body has arrived is expected to leave that part on the output, with status 1
// and an error beside it.
const std::string kIndex = "https://open.corvella.com/developer/vuvivovo/methods-index.json";
const std::string kUsage = "Usage:\n  cvl-cli docs list [flags]\n\nFlags:\n  -h, --help   help for list\n";

struct DocsList : testsupport::CommandTest {
  DocsList() : CommandTest({"docs", "list"}, kUsage) {}
  // Documentation needs no credentials.
  void SetUp() override {
    // Both variables are removed before each test, so a run that came to need credentials would
    // not find them in the environment.
    program.env.erase("CVL_APP_KEY");
    program.env.erase("CVL_APP_SECRET");
  }
};

TEST_F(DocsList, Answers) {
  const std::string first = testsupport::Gzip("first half, "), second = testsupport::Gzip("second half");
  // The explicit length of 28 keeps the leading NUL; built from the literal alone, the string
  // would end there and be empty. The bytes 1F 8B are gzip's signature, yet they must come out
  // untouched when the encoding is not gzip.
  const std::string raw("\x00\xff raw bytes \x1f\x8b not decoded\n", 28);
  // The encoding has to be gzip as a whole, letter case aside: GZIP is decoded, but "gzip, br"
  // passes through as received. Bytes after the last member that do not begin another are dropped
  // without an error, whereas a member missing its last 4 bytes ends the run with status 1 after
  // its text is out. Statuses 201 and 204 fail just as 404 and 500 do, and print no body. A body
  // of 100000 bytes cut after 50000 leaves 50000 on the output and 50000 in the message.
  struct Case {
    const char* name;
    FakeTransport::Reply reply;
    Outcome outcome;
  } cases[] = {
      {"json", {.body = R"({"methods":[]})"}, {0, R"({"methods":[]})", ""}},
      {"empty", {}, {0, "", ""}},
      {"no final line break", {.body = "no final line break"}, {0, "no final line break", ""}},
      {"text and blank lines", {.body = "中\n\n"}, {0, "中\n\n", ""}},
      {"in pieces", {.body = "中文 in pieces", .piece = 1}, {0, "中文 in pieces", ""}},
      {"gzip", FakeTransport::Gzipped("unpacked"), {0, "unpacked", ""}},
      {"gzip in capitals", {.body = testsupport::Gzip("any case"), .encoding = "GZIP"}, {0, "any case", ""}},
      // Only gzip, the one encoding asked for, is decoded.
      {"deflate", {.body = raw, .encoding = "deflate"}, {0, raw, ""}},
      {"br", {.body = raw, .encoding = "br"}, {0, raw, ""}},
      {"identity", {.body = raw, .encoding = "identity"}, {0, raw, ""}},
      {"gzip, br", {.body = raw, .encoding = "gzip, br"}, {0, raw, ""}},
      {"br, gzip", {.body = raw, .encoding = "br, gzip"}, {0, raw, ""}},
      // Members of a gzip body, one after the other.
      {"two members", {.body = first + second, .encoding = "gzip"}, {0, "first half, second half", ""}},
      {"an empty member between",
       {.body = first + testsupport::Gzip("") + second, .encoding = "gzip"},
       {0, "first half, second half", ""}},
      {"trailing bytes",
       {.body = first + second + std::string("\0\0 trailing bytes", 17), .encoding = "gzip"},
       {0, "first half, second half", ""}},
      {"second member cut",
       {.body = first + second.substr(0, second.size() - 4), .encoding = "gzip"},
       {1, "first half, second half", Error("the gzip-encoded body ends early")}},
      {"not gzip at all",
       {.body = "plain", .encoding = "gzip"},
       {1, "", Error("decoding the gzip-encoded body: incorrect header check")}},
      // What arrived before the break is kept.
      {"cut short",
       {.body = std::string(100000, 'A'), .cut_after = 50000},
       {1, std::string(50000, 'A'), Error("transfer closed with 50000 bytes remaining to read")}},
      {"status 404",
       {.status = 404, .body = "not shown"},
       {1, "", Error("HTTP请求失败,方法索引文件返回状态码:status=404")}},
      {"status 201",
       {.status = 201, .body = "not shown"},
       {1, "", Error("HTTP请求失败,方法索引文件返回状态码:status=201")}},
      {"status 204", {.status = 204}, {1, "", Error("HTTP请求失败,方法索引文件返回状态码:status=204")}},
      {"status 500",
       {.status = 500, .body = "not shown"},
       {1, "", Error("HTTP请求失败,方法索引文件返回状态码:status=500")}},
      {"no connection",
       {.refused = "Could not resolve host: open.corvella.com"},
       {1, "", Error("获取methods-index.json失败：Get \"" + kIndex + "\": Could not resolve host: open.corvella.com")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset also empties the record of requests; without it the count below would grow with every
    // case.
    program.transport.Reset();
    program.transport.On("GET", kIndex, c.reply);
    EXPECT_OUTCOME(program.Run({"docs", "list"}), c.outcome);
    EXPECT_EQ(program.transport.received.size(), 1u);
  }
}

TEST_F(DocsList, FollowsRedirectsToHttpsOnly) {
  // The target /elsewhere names no host, so it is resolved against the index address and stays on
  // https. The gzip reply found there is still decoded after the hop.
  program.transport.On("GET", kIndex, FakeTransport::Redirect(301, "/elsewhere"))
      .On("GET", "https://open.corvella.com/elsewhere", FakeTransport::Gzipped("moved"));
  EXPECT_OUTCOME(program.Run({"docs", "list"}), (Outcome{0, "moved", ""}));

  program.transport.Reset();
  program.transport.On("GET", kIndex, FakeTransport::Redirect(302, "http://mirror.example/index.json"));
  EXPECT_OUTCOME(
      program.Run({"docs", "list"}),
      (Outcome{1, "",
               Error("获取methods-index.json失败：Get \"" + kIndex +
                     "\": redirect to \"http://mirror.example/index.json\" refused: scheme \"http\" is not https")}));
  // A count of 1 shows that the redirect was refused before anything was sent to the plain http
  // address.
  EXPECT_EQ(program.transport.received.size(), 1u);
}

// The settings bound connecting and every wait for the next byte, not the
// whole download.
struct DocsListLimits : testsupport::CommandTest {
  // The values 7 s and 50 ms differ from the defaults of 30 s and 60 s, so finding them in the
  // recorded request shows that they came from these settings.
  DocsListLimits()
      : CommandTest(
            {"docs", "list"}, kUsage,
            Settings{.base_url = testsupport::kPlatform, .docs_connect_timeout = 7s, .docs_idle_timeout = 50ms}) {}
};

TEST_F(DocsListLimits, IdleTimeOutEndsAStalledDownload) {
  // The body stalls after 4 of its 10 bytes, so 0123 is already on the output when the idle
  // time-out ends the run.
  program.transport.Answer({.body = "0123456789", .stall_after = 4});
  EXPECT_OUTCOME(program.Run({"docs", "list"}),
                 (Outcome{1, "0123", Error("no data received for 50 ms (idle timeout)")}));
  ASSERT_EQ(program.transport.received.size(), 1u);
  EXPECT_EQ(program.transport.received[0].connect_timeout, 7s);
  EXPECT_EQ(program.transport.received[0].idle_timeout, 50ms);
  // With no deadline in the request, a slow download may go on for as long as bytes keep arriving
  // in time.
  EXPECT_FALSE(program.transport.received[0].deadline);
}

}  // namespace
}  // namespace cmd::docs
