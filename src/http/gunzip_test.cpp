#include "http/gunzip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace http {
namespace {

uint32_t Crc32(std::string_view data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void AppendLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One gzip member holding `text` in a single stored (uncompressed) block.
std::string Member(std::string_view text) {
  std::string m("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  m += '\x01';  // the last block, stored
  AppendLE(m, static_cast<uint32_t>(text.size()), 2);
  AppendLE(m, static_cast<uint32_t>(~text.size()), 2);
  m += text;
  AppendLE(m, Crc32(text), 4);
  AppendLE(m, static_cast<uint32_t>(text.size()), 4);
  return m;
}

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
  for (size_t at = 0; at < body.size() && d.ok; at += piece) d.ok = gunzip.Write(std::string_view(body).substr(at, piece)).has_value();
  d.complete = gunzip.Complete();
  return d;
}

TEST(Gunzip, EveryMemberInTurn) {
  const std::string hello = Member("hello "), world = Member("world");
  struct Case {
    const char* name;
    std::string body;
    std::string out;
    bool complete;
  } cases[] = {
      {"one member", hello, "hello ", true},
      {"two members", hello + world, "hello world", true},
      {"three members, one empty", hello + Member("") + world, "hello world", true},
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
  std::string body = Member("hello ") + "\x1f\x8b" + "not a gzip header at all";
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
  auto r = gunzip.Write(Member("a") + Member("b"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "sink full");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace http
