/*
 * Tests decoding through bindings, integer literal parsing and object writing. The decoding cases
 * go through one helper, which runs a text against three fixed bindings and hands back the filled
 * record with the error message. Its fields start with known values, so a case can tell a field
 * left alone from one that was written. Tables of cases print the input text on failure.
 */
#include "json/record.h"

#include <gtest/gtest.h>

namespace json {
namespace {

struct Pair {
  std::string name;
  int64_t count = 0;
  std::optional<std::string> extra;
};

// Decodes `text` into a Pair that starts as {"old", 7, none}.
std::pair<Pair, std::string> Decode(std::string_view text, bool number_text = false) {
  Pair p{"old", 7, std::nullopt};
  // The bindings hold pointers into p, so p is copied into the result only after decoding has
  // finished.
  const Binding fields[] = {{"name", &p.name}, {"count", &p.count}, {"extra", &p.extra}};
  Decoding decoding(number_text);
  DecodeMembers(RawOf(text), "Pair", fields, decoding);
  auto outcome = decoding.Outcome();
  return {p, outcome ? "" : outcome.error().message};
}

TEST(Record, DecodesThroughBindings) {
  struct Case {
    std::string text;
    std::string name;
    int64_t count;
    std::optional<std::string> extra;
  } cases[] = {
      {R"({"name":"a","count":-9223372036854775808,"extra":[1, 2]})", "a", INT64_MIN, "[1, 2]"},
      {R"({"NAME":"case-blind","Count":3})", "case-blind", 3, std::nullopt},
      {R"({"Name":"folded","name":"exact wins over nothing, last wins"})", "exact wins over nothing, last wins", 7,
       std::nullopt},
      {R"({"name":null,"count":null,"extra":null})", "old", 7, "null"},
      {R"({"unknown":{"deep":[]},"name":"\u4e2d\ud83d\ude00"})", "中😀", 7, std::nullopt},
  };
  for (const auto& c : cases) {
    auto [p, err] = Decode(c.text);
    EXPECT_EQ(err, "") << c.text;
    EXPECT_EQ(p.name, c.name) << c.text;
    EXPECT_EQ(p.count, c.count) << c.text;
    EXPECT_EQ(p.extra, c.extra) << c.text;
  }
}

// Each case expects one message; in the first both fields are wrong and only the name, met first,
// is reported.
TEST(Record, FirstWrongKindIsTheErrorAndTheRestIsStillRead) {
  struct Case {
    std::string text;
    bool number_text;
    std::string error;
  } cases[] = {
      {R"({"name":1,"count":"x"})", false, "json: cannot unmarshal number into Pair.name of type string"},
      {R"({"name":1.5})", true, "json: cannot unmarshal number 1.5 into Pair.name of type string"},
      {R"({"count":"2"})", true, "json: cannot unmarshal string into Pair.count of type int64"},
      {R"({"count":2.0})", true, "json: cannot unmarshal number 2.0 into Pair.count of type int64"},
      {R"({"count":9223372036854775808})", true,
       "json: cannot unmarshal number 9223372036854775808 into Pair.count of type int64"},
      {R"({"COUNT":true,"name":"read"})", false, "json: cannot unmarshal bool into Pair.count of type int64"},
  };
  for (const auto& c : cases) {
    auto [p, err] = Decode(c.text, c.number_text);
    EXPECT_EQ(err, c.error) << c.text;
  }
  // The bad value comes before the good one here, so this shows that decoding goes on after an
  // error.
  EXPECT_EQ(Decode(R"({"COUNT":true,"name":"read"})").first.name, "read");
}

TEST(Record, ParseInt64Literal) {
  EXPECT_EQ(ParseInt64Literal("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(ParseInt64Literal("-0"), 0);
  // Includes the first value beyond each end of the range, and 2^64, which does not fit even an
  // unsigned 64-bit magnitude.
  for (const char* bad : {"", "-", "1e2", "1.0", "9223372036854775808", "-9223372036854775809", "18446744073709551616"})
    EXPECT_EQ(ParseInt64Literal(bad), std::nullopt) << bad;
}

TEST(Record, ObjectWriterKeepsTheOrderGiven) {
  std::string out;
  ObjectWriter w(out);
  w.Text("z", "<&>").Int("a", -1).Json("raw", "[1,{}]");
  w.Key("list") += "[]";
  w.Close();
  EXPECT_EQ(out, R"({"z":"\u003c\u0026\u003e","a":-1,"raw":[1,{}],"list":[]})");
  // Close alone must still give a complete object, as the constructor writes the opening brace.
  std::string empty;
  ObjectWriter(empty).Close();
  EXPECT_EQ(empty, "{}");
}

}  // namespace
}  // namespace json
