/*
 * Checks the framing rules on plain strings, with no transfer involved. Each table row states the
 * lines, whether they are valid and the length expected.
 */
#include "http/framing.h"

#include <gtest/gtest.h>

namespace http {
namespace {

// The rows at 9223372036854775807 and 9223372036854775808 sit on either side of the limit. 5 and
// 50 come in both orders, so that neither a first-wins nor a last-wins reading could pass.
TEST(ContentLength, DigitsAloneAndAgreeing) {
  constexpr std::optional<uint64_t> kNone;
  const std::string kInvalid = "Invalid Content-Length: value";
  struct Case {
    std::vector<std::string> lines;
    std::optional<uint64_t> length;  // when valid
    bool valid;
  } cases[] = {
      {{}, kNone, true},
      {{"0"}, 0, true},
      {{"10"}, 10, true},
      {{" 010\t"}, 10, true},
      {{"10", "10"}, 10, true},
      {{"10, 10"}, 10, true},
      {{"9223372036854775807"}, 9223372036854775807ull, true},
      {{"abc"}, kNone, false},
      {{"-1"}, kNone, false},
      {{"+10"}, kNone, false},
      {{"10abc"}, kNone, false},
      {{"1 0"}, kNone, false},
      {{""}, kNone, false},
      {{"10,"}, kNone, false},
      {{"5", "50"}, kNone, false},
      {{"50", "5"}, kNone, false},
      {{"5, 50"}, kNone, false},
      {{"10", ""}, kNone, false},
      {{"9223372036854775808"}, kNone, false},
      {{"99999999999999999999999"}, kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lines));
    auto got = ContentLength(c.lines);
    if (c.valid) {
      ASSERT_TRUE(got) << got.error().message;
      // Compares optionals, so no lines at all (nullopt) is told apart from an announced length of
      // 0.
      EXPECT_EQ(*got, c.length);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, kInvalid);
    }
  }
}

TEST(IsChunked, LastCodingDecides) {
  for (const char* yes : {"chunked", "Chunked", "gzip, chunked", " chunked "}) EXPECT_TRUE(IsChunked(yes)) << yes;
  // "chunkedx" begins with the right word and is refused only by the length check.
  for (const char* no : {"", "gzip", "chunked, gzip", "chunkedx", "x-chunked"}) EXPECT_FALSE(IsChunked(no)) << no;
}

}  // namespace
}  // namespace http
