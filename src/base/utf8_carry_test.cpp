/*
 * Checks that Utf8Carry never loses, repeats or reorders bytes and lets a cut character out only
 * when it is finished or can't be. One test feeds fixed pieces and compares the result of every
 * Take and of the final Rest. The other cuts one mixed text at every byte offset. Each case uses a
 * new Utf8Carry, as held bytes would leak into the next one.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <vector>

namespace base {
namespace {

// Pieces written one after the other: what each write lets out, and what is
// left for the end.
TEST(Utf8Carry, HoldsBackACharacterCutByTheEndOfAPiece) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> out;  // one per piece
    std::string rest;
  } cases[] = {
      {"2-byte, cut after 1", {"a\xC3", "\xA9z"}, {"a", "\xC3\xA9z"}, ""},
      {"3-byte, cut after 1", {"\xE4", "\xB8\xAD"}, {"", "\xE4\xB8\xAD"}, ""},
      {"3-byte, cut after 2", {"x\xE4\xB8", "\xAD"}, {"x", "\xE4\xB8\xAD"}, ""},
      {"4-byte, cut after 1, 2, 3", {"\xF0", "\x9F", "\x98", "\x80!"}, {"", "", "", "\xF0\x9F\x98\x80!"}, ""},
      {"whole characters pass at once", {"\xC3\xA9", "\xF0\x9F\x98\x80"}, {"\xC3\xA9", "\xF0\x9F\x98\x80"}, ""},
      {"a byte no character begins with", {"a\xFF", "\x80"}, {"a\xFF", "\x80"}, ""},
      {"a lead whose next byte can't follow", {"\xE0\x80", "\x80"}, {"\xE0\x80", "\x80"}, ""},
      {"surrogate", {"\xED\xA0"}, {"\xED\xA0"}, ""},
      {"past U+10FFFF", {"\xF4\x90"}, {"\xF4\x90"}, ""},
      {"held, then not continued", {"\xC3", "x"}, {"", "\xC3x"}, ""},
      {"an empty piece keeps what is held", {"\xE4\xB8", ""}, {"", ""}, "\xE4\xB8"},
      {"cut at the very end", {"ab\xF0\x9F\x98"}, {"ab"}, "\xF0\x9F\x98"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Utf8Carry carry;
    std::vector<std::string> out;
    out.reserve(c.pieces.size());
    // Empty results are stored as well, so out lines up with the pieces one to one.
    for (const std::string& piece : c.pieces) out.push_back(carry.Take(piece));
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(carry.Rest(), c.rest);
    // The first Rest hands the bytes over, so a second one must find nothing.
    EXPECT_EQ(carry.Rest(), "");
  }
}

TEST(Utf8Carry, EverySplitGivesBackTheBytes) {
  // Characters of one to four bytes are followed by FF, which begins no character, and by C3
  // before z, a lead that is never continued.
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xFF\xC3z";
  // Both ends are included, so the first or the second piece may be empty.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    Utf8Carry carry;
    std::string first = carry.Take(text.substr(0, cut));
    std::string all = first;
    all += carry.Take(text.substr(cut));
    all += carry.Rest();
    EXPECT_EQ(all, text) << cut;
    // No piece let out ends inside a character that could still be finished.
    EXPECT_FALSE(!first.empty() && static_cast<unsigned char>(first.back()) >= 0xC2 &&
                 static_cast<unsigned char>(first.back()) <= 0xF4)
        << cut;
  }
}

}  // namespace
}  // namespace base
