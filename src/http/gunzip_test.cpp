/*
 * Checks that Gunzip gives the same output, and the same verdict on completeness, however the
 * encoded bytes are cut into pieces. Decode feeds a fresh decoder until the body or the first
 * error ends it, then asks Complete(), and two of the tests compare the result. The sink test
 * calls Write itself, to see the sink's own error come back.
 */
#include "http/gunzip.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_transport.h"

namespace http {
namespace {

using testsupport::Gzip;

struct Decoded {
  std::string out;
  bool ok = true;
  bool complete = false;
};

// Decodes `body` handed over in pieces of `piece` bytes.
Decoded Decode(const std::string& body, size_t piece) {
  Decoded d;
  Gunzip gunzip([&d](std::string_view chunk) -> base::Result<> {
    d.out.append(chunk);
    return {};
  });
  // substr stops at the end, so 10 bytes in pieces of 7 go in as 7 and 3. An empty body makes no
  // Write call: the "nothing" case asks Complete() of a decoder that was never fed.
  for (size_t at = 0; at < body.size() && d.ok; at += piece)
    d.ok = gunzip.Write(std::string_view(body).substr(at, piece)).has_value();
  d.complete = gunzip.Complete();
  return d;
}

TEST(Gunzip, EveryMemberInTurn) {
  const std::string hello = Gzip("hello "), world = Gzip("world");
  struct Case {
    const char* name;
    std::string body;
    std::string out;
    bool complete;
  } cases[] = {
      {"one member", hello, "hello ", true},
      {"two members", hello + world, "hello world", true},
      {"three members, one empty", hello + Gzip("") + world, "hello world", true},
      // What follows the last member and begins no member is ignored.
      {"trailing bytes", hello + world + "xyz", "hello world", true},
      {"zero padding", hello + std::string(16, '\0'), "hello ", true},
      {"a lone first magic byte", hello + "\x1f", "hello ", true},
      // A second member cut short is a cut body.
      {"second member cut", hello + world.substr(0, world.size() - 3), "hello world", false},
      {"second member's header cut", hello + world.substr(0, 5), "hello ", false},
      {"first member cut", hello.substr(0, 12), "", false},
      {"nothing", "", "", true},
  };
  for (const Case& c : cases) {
    // Pieces of 1 split the two magic bytes between calls; 1 << 20 puts the whole body, all its
    // members included, into a single Write.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      Decoded d = Decode(c.body, piece);
      EXPECT_TRUE(d.ok);
      EXPECT_EQ(d.out, c.out);
      EXPECT_EQ(d.complete, c.complete);
    }
  }
}

TEST(Gunzip, BrokenSecondMemberIsAnError) {
  // The magic bytes commit the decoder to a second member, so the text after them is an error and
  // not ignorable trailing bytes.
  std::string body = Gzip("hello ") + "\x1f\x8b" + "not a gzip header at all";
  for (size_t piece : {size_t{1}, size_t{1} << 20}) {
    Decoded d = Decode(body, piece);
    EXPECT_FALSE(d.ok) << piece;
    EXPECT_EQ(d.out, "hello ") << piece;
  }
}

TEST(Gunzip, SinkErrorStopsTheDecoding) {
  int calls = 0;
  Gunzip gunzip([&calls](std::string_view) -> base::Result<> {
    ++calls;
    return base::Fail("sink full");
  });
  // Both members go in with one Write, so a count of 1 shows that "b" was not decoded after the
  // sink refused "a".
  auto r = gunzip.Write(Gzip("a") + Gzip("b"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "sink full");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace http
