/*
 * Tests that a value written as one YAML line reads back as the same text, and that scalars read
 * from hand-written documents get the expected text form. ReadBack turns the outcomes of a read
 * (value, missing key, error) into one string, so error texts can sit in the same tables as
 * values. The write tests compare WriteKey's output literally or pass it through ReadBack; the
 * read tests pass their own documents. Merge keys, tags, UTF-16 and UTF-32 input, very long values
 * and refused documents follow.
 */
#include "internal/config/yamltext.h"

#include <gtest/gtest.h>

#include "support/marked_text.h"

namespace internal::config {
namespace {

// Looks the key up in lower case because ReadTopLevel folds keys, so APP_KEY is found too. The
// bracketed texts keep an absent key apart from one that is present but empty.
std::string ReadBack(const std::string& document) {
  auto values = ReadTopLevel(document);
  if (!values) return "<error: " + values.error().message + ">";
  auto it = values->find("app_key");
  return it == values->end() ? "<missing>" : it->second;
}

TEST(YamlWrite, QuotesOnlyWhereNeeded) {
  // Double quotes go to text that could pass for another type (12345, yes, 12:30:45) or holds
  // control characters; single quotes go to text that YAML would read as syntax or trim, with
  // inner quotes doubled. Near misses stay plain: 2024-13-45 has no such month and 2023 has no 29
  // February, while 2024-02-29 is a real date and is quoted. The literal is split after \x01
  // because the b would otherwise count as another hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {"abc123", "app_key: abc123\n"},
      {"中文key", "app_key: 中文key\n"},
      {"it's", "app_key: it's\n"},
      {"a:b", "app_key: a:b\n"},
      {"12345", "app_key: \"12345\"\n"},
      {"0x1F", "app_key: \"0x1F\"\n"},
      {"1e3", "app_key: \"1e3\"\n"},
      {"true", "app_key: \"true\"\n"},
      {"null", "app_key: \"null\"\n"},
      {"~", "app_key: \"~\"\n"},
      {"yes", "app_key: \"yes\"\n"},
      {"OFF", "app_key: \"OFF\"\n"},
      {"n", "app_key: \"n\"\n"},
      {"12:30:45", "app_key: \"12:30:45\"\n"},
      {"2024-01-02", "app_key: \"2024-01-02\"\n"},
      {"- x", "app_key: '- x'\n"},
      {"a: b", "app_key: 'a: b'\n"},
      {"a #b", "app_key: 'a #b'\n"},
      {"#x", "app_key: '#x'\n"},
      {"'q'", "app_key: '''q'''\n"},
      {" lead", "app_key: ' lead'\n"},
      {"---", "app_key: '---'\n"},
      {"a\tb", "app_key: \"a\\tb\"\n"},
      {"a\x01"
       "b",
       "app_key: \"a\\x01b\"\n"},
      {"line\nbreak", "app_key: \"line\\nbreak\"\n"},
      {"1234-5678", "app_key: 1234-5678\n"},
      {"2024-abc", "app_key: 2024-abc\n"},
      {"2024-13-45", "app_key: 2024-13-45\n"},
      {"2023-02-29", "app_key: 2023-02-29\n"},
      {"2024-02-29", "app_key: \"2024-02-29\"\n"},
      {"2024-1-2", "app_key: \"2024-1-2\"\n"},
      {"2024-01-02 03:04:05", "app_key: \"2024-01-02 03:04:05\"\n"},
      {"2024-01-02T03:04:05.5+08:00", "app_key: \"2024-01-02T03:04:05.5+08:00\"\n"},
      {".5_0", "app_key: .5_0\n"},
      {"1:60", "app_key: 1:60\n"},
  };
  for (const auto& [value, document] : cases) EXPECT_EQ(WriteKey("app_key", value), document) << value;
}

TEST(YamlWrite, EveryValueReadsBackUnchanged) {
  // Covers what a round trip could lose: spellings such as 007 or 1.50 that a plain read would
  // normalize, leading YAML indicators, outer spaces, line breaks and bytes that are not UTF-8.
  const std::string values[] = {
      "plain",
      "12345",
      "007",
      "0o17",
      "-1",
      "+1",
      "1.50",
      ".5",
      "1_000",
      ".inf",
      ".NaN",
      "<<",
      "true",
      "False",
      "Yes",
      "on",
      "y",
      "Null",
      "~",
      "12:30",
      "1:2:3.5",
      "2024-01-02T03:04:05Z",
      "- x",
      "-x",
      "? x",
      ": x",
      "a: b",
      "a #b",
      "a#b",
      "[1]",
      "{a}",
      "*ref",
      "&anchor",
      "!tag",
      "|",
      ">",
      "%x",
      "@x",
      "`x",
      "\"dq\"",
      "'sq'",
      " both ",
      "trailing ",
      "tab\there",
      "\ttab",
      "ctl\x01\x1f\x7f",
      "\xC2\x85next",
      "nb\xC2\xA0sp",
      "\xE2\x80\xA8ls",
      "\uFEFFbom",
      "emoji \xF0\x9F\x98\x80",
      "中文 值",
      "back\\slash",
      "multi\nline\r\nvalue",
      "\n",
      "x\n",
      "\xFF\xFEinvalid utf8",
      "---",
      "...",
      "a ... b",
      "key: value # comment",
  };
  for (const std::string& v : values) EXPECT_EQ(ReadBack(WriteKey("app_key", v)), v) << WriteKey("app_key", v);
}

TEST(YamlRead, TextFormsOfValues) {
  // A leading 0 makes an integer octal, so 017 gives 8 + 7 = 15 just as 0o17 does. 1e400 exceeds a
  // double and keeps its spelling, while 1e20 fits and is written out in full. A plain yes reads
  // as text, although WriteKey quotes it.
  const std::pair<std::string, std::string> cases[] = {
      {"app_key: abc", "abc"},
      {"app_key: 12345", "12345"},
      {"app_key: 0x1F", "31"},
      {"app_key: 0o17", "15"},
      {"app_key: 017", "15"},
      {"app_key: -0", "0"},
      {"app_key: 1_000", "1000"},
      {"app_key: 9223372036854775808", "9223372036854775808"},
      {"app_key: 1.50", "1.5"},
      {"app_key: 1e3", "1000"},
      {"app_key: 1e20", "100000000000000000000"},
      {"app_key: 0.000001", "0.000001"},
      {"app_key: 1e400", "1e400"},
      {"app_key: .inf", "+Inf"},
      {"app_key: true", "true"},
      {"app_key: TRUE", "true"},
      {"app_key: yes", "yes"},
      {"app_key: ~", ""},
      {"app_key:", ""},
      {"app_key: [1, 2]", ""},
      {"app_key: {a: 1}", ""},
      {"app_key: '12'", "12"},
      {"app_key: \"0x1F\"", "0x1F"},
      {"APP_KEY: upper", "upper"},
      {"App_Key: mixed\nother: 1", "mixed"},
      {"app_key: x # comment", "x"},
      {"app_key: !!str 12", "12"},
      {"app_key:  spaced  ", "spaced"},
  };
  for (const auto& [document, value] : cases) EXPECT_EQ(ReadBack(document), value) << document;
}

TEST(YamlRead, IntegersKeepAllTheirDigits) {
  // Values at and just past the 64-bit limits must keep their digits. 2^64 = 18446744073709551616
  // appears in decimal, in hex as 1 with 16 zeros, in octal as 2 with 21 zeros and in binary as 1
  // with 64 zeros.
  const std::pair<std::string, std::string> cases[] = {
      {"99999999999999999999", "99999999999999999999"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"+18446744073709551616", "18446744073709551616"},
      {"1_000_000_000_000_000_000_000", "1000000000000000000000"},
      {"0x10000000000000000", "18446744073709551616"},
      {"-0x1_0000_0000_0000_0001", "-18446744073709551617"},
      {"0o2000000000000000000000", "18446744073709551616"},
      {"0002000000000000000000000", "18446744073709551616"},
      {"0b1" + std::string(64, '0'), "18446744073709551616"},
      {"-000", "0"},
      // Fractions, and digits that are no integer (an octal 9), stay doubles.
      {"99999999999999999999.0", "100000000000000000000"},
      {"0999999999999999999999", "1000000000000000000000"},
  };
  for (const auto& [scalar, value] : cases) EXPECT_EQ(ReadBack("app_key: " + scalar), value) << scalar;
}

TEST(YamlRead, MergeKeys) {
  // A direct key beats a merged one wherever the << line stands, and in a sequence the earlier
  // mapping beats the later. The same holds one level down: b keeps its own "outer" over the
  // "deep" it merges from a.
  const std::pair<std::string, std::string> cases[] = {
      {"base: &b {app_key: merged}\n<<: *b\n", "merged"},
      {"base: &b {app_key: merged}\n<<: *b\napp_key: direct\n", "direct"},
      {"base: &b {app_key: merged}\napp_key: direct\n<<: *b\n", "direct"},
      {"a: &a {app_key: first}\nb: &b {app_key: second}\n<<: [*a, *b]\n", "first"},
      {"a: &a {other: 1}\nb: &b {app_key: second}\n<<: [*a, *b]\n", "second"},
      {"a: &a {app_key: deep}\nb: &b {<<: *a}\n<<: *b\n", "deep"},
      {"a: &a {app_key: deep}\nb: &b {<<: *a, app_key: outer}\n<<: [*b, *a]\n", "outer"},
      {"a: &a {APP_KEY: 0x10}\n<<: *a\n", "16"},
      {"<<: {app_key: inline}\n", "inline"},
      {"'<<': {app_key: quoted}\n", "<missing>"},  // a quoted << is an ordinary key
      {"<<: text\n", "<error: yaml: map merge requires map or sequence of maps as the value>"},
      {"a: &a {app_key: x}\n<<: [*a, 1]\n", "<error: yaml: map merge requires map or sequence of maps as the value>"},
      {"a: &a {app_key: x}\n<<: *a\n<<: *a\n", "<error: yaml: mapping key \"<<\" already defined>"},
  };
  for (const auto& [document, value] : cases) EXPECT_EQ(ReadBack(document), value) << document;
}

TEST(YamlRead, TagsOfScalars) {
  // A custom tag or a bare ! keeps the scalar as written, so !custom ~ is not null. Standard tags
  // still convert: !!int 0x10 gives 16, and !!binary decodes the base64 text aGk= to hi.
  const std::pair<std::string, std::string> cases[] = {
      {"app_key: !custom 0x10", "0x10"},
      {"app_key: !custom ~", "~"},
      {"app_key: !<tag:example.com,2000:key> 0x10", "0x10"},
      {"%TAG !e! tag:example.com,2000:\n---\napp_key: !e!key 0x10", "0x10"},
      {"app_key: ! 0x10", "0x10"},
      {"app_key: !!str 0x10", "0x10"},
      {"app_key: !!int 0x10", "16"},
      {"app_key: !!float 1.50", "1.5"},
      {"app_key: !!binary aGk=", "hi"},
  };
  for (const auto& [document, value] : cases) EXPECT_EQ(ReadBack(document), value) << document;
}

TEST(YamlText, LongValuesNeitherCrashNorChange) {
  const std::string digits(200000, '1');
  // Long runs of digits, colons and underscores resemble numbers or times almost to their end,
  // which strains the choice between plain and quoted.
  const std::string values[] = {digits,
                                digits + ".5",
                                "1" + std::string(100000, ':') + "1",
                                std::string(100000, '_'),
                                "1" + std::string(50000, '0') + "e5",
                                std::string(100000, ':'),
                                "2024-01-02T" + digits,
                                "0x" + digits};
  for (const std::string& v : values) {
    EXPECT_EQ(ReadBack(WriteKey("app_key", v)), v) << v.substr(0, 20);
    (void)ReadTopLevel("note: " + v + "\n");  // read or refused, but never a crash
  }
  // Beyond the range of a double a plain number stays text.
  EXPECT_EQ(ReadBack("app_key: " + digits + ".5"), digits + ".5");
}

TEST(YamlRead, MergesThatRepeatOrNestDeeply) {
  // Each level merges the one below ten times: only one of them adds.
  std::string doc = "l0: &l0 {app_key: bottom}\n";
  // Following each alias anew would reach l0 10^12 times from l12, so the test ends in reasonable
  // time only if repeated merges are cut short.
  for (int i = 1; i <= 12; ++i) {
    doc += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " {<<: [";
    for (int k = 0; k < 10; ++k) doc += (k ? ", *l" : "*l") + std::to_string(i - 1);
    doc += "]}\n";
  }
  EXPECT_EQ(ReadBack(doc + "<<: *l12\n"), "bottom");

  // A chain of single merges from l100 down to l0 must end in an error, while the twelve levels
  // above are still accepted.
  std::string chain = "l0: &l0 {app_key: bottom}\n";
  for (int i = 1; i <= 100; ++i)
    chain += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " {<<: *l" + std::to_string(i - 1) + "}\n";
  EXPECT_EQ(ReadBack(chain + "<<: *l100\n"), "<error: yaml: merge keys nested too deeply>");
}

// UTF-16 and UTF-32 with a byte order mark, as Windows PowerShell 5.1's
// `>` and Out-File write them, read like UTF-8.
TEST(YamlRead, Utf16And32WithAMark) {
  auto encode = testsupport::MarkedText;
  const std::u32string doc = U"app_key: k\u00e9y-\u4e2d-\U0001F642\r\nother: 1\r\n";
  const std::string key = "k\xc3\xa9y-\xe4\xb8\xad-\xf0\x9f\x99\x82";
  // The width is the bytes per code unit: 2 for UTF-16, 4 for UTF-32. The emoji lies beyond U+FFFF
  // and so needs a surrogate pair in UTF-16.
  for (int width : {2, 4}) {
    for (bool big_endian : {false, true}) {
      EXPECT_EQ(ReadBack(encode(doc, width, big_endian)), key) << width << big_endian;
    }
  }
  // Dropping the last byte leaves half a code unit. In the other broken document the little-endian
  // bytes 00 D8 41 00 are the high surrogate D800 followed by A; their length is given because the
  // literal starts with a zero byte.
  const std::string utf16 = encode(doc, 2, false);
  const struct {
    const char* name;
    std::string doc;
  } broken[] = {
      {"cut unit", utf16.substr(0, utf16.size() - 1)},
      {"lone surrogate", encode(U"app_key: ", 2, false) + std::string("\x00\xD8\x41\x00", 4)},
  };
  for (const auto& b : broken) EXPECT_TRUE(ReadBack(b.doc).starts_with("<error: yaml: ")) << b.name;
}

TEST(YamlRead, RefusesWhatIsNoMapping) {
  // A repeated key is refused here, so neither of its values silently wins. An empty document is
  // also an error, not an empty mapping.
  for (const std::string doc :
       {"- a\n- b\n", "just text", "", "app_key: [unclosed", "\x00\x01\x02", "app_key: a\napp_key: b\n", "a: b: c"}) {
    EXPECT_FALSE(ReadTopLevel(doc)) << doc;
  }
}

}  // namespace
}  // namespace internal::config
