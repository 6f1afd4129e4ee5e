/*
 * Compares the quoting functions with literal expected texts, mostly raw strings, so that the
 * backslashes read as they would be printed.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Quote, EscapesWhatIsNotPrintable) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"中文 é", R"("中文 é")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x1b[2J\x7f", R"("\x1b[2J\x7f")"},
      {std::string("nul\0", 4), R"("nul\x00")"},
      {"\xff\xc3", R"("\xff\xc3")"},                  // ill-formed bytes, one by one
      {"\xc2\x85\xe2\x80\xa8", R"("\u0085\u2028")"},  // line breaks beyond ASCII
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

TEST(Quote, ControlsEscapedInPlace) {
  EXPECT_EQ(EscapeControls("Could not resolve host: a\xc2\x9b"
                           "b.example"),
            R"(Could not resolve host: a\u009bb.example)");
  EXPECT_EQ(EscapeControls("bell\a \"quoted\" back\\slash \xff 中"), R"(bell\a "quoted" back\slash \xff 中)");
}

TEST(Quote, RunesAndLists) {
  EXPECT_EQ(QuoteRune(U'x'), "'x'");
  EXPECT_EQ(QuoteRune(U'\''), R"('\'')");
  EXPECT_EQ(QuoteRune(U'\n'), R"('\n')");
  EXPECT_EQ(QuoteList({}), "[]");
  EXPECT_EQ(QuoteList({"api", "docs"}), "[`api` `docs`]");
  // A tab may stand in back-quotes; a back-quote, a line feed or a byte order mark forces double
  // quotes.
  EXPECT_EQ(QuoteList({"a`b", "tab\there", "nl\n", "\xef\xbb\xbf"}), "[\"a`b\" `tab\there` \"nl\\n\" \"\\ufeff\"]");
}

}  // namespace
}  // namespace base
