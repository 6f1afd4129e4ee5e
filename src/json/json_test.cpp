/*
 * Tests the JSON library from validation through raw views and decoded values to writing. The
 * tables pair an input with its exact output or error text, and an empty error text means the
 * input is valid. Raw views, Compact and Indent expect valid input, so several tests assert
 * validity before they call them. The last tests compare the piecewise writers with the whole-text
 * writers byte for byte and check the size of the pieces. Inputs nested up to the depth limit
 * recur, to show that no step runs out of stack.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace json {
namespace {

const std::string kEnd = "unexpected end of JSON input";

// Folds the result into one string: empty for a valid text, else the message. This lets valid and
// invalid inputs share a table.
std::string ValidateError(std::string_view text) {
  auto r = Validate(text);
  return r ? "" : r.error().message;
}

// `depth` copies of open, then middle, then `depth` copies of close.
std::string Nested(std::string_view open, std::string_view middle, std::string_view close, size_t depth) {
  std::string s;
  for (size_t k = 0; k < depth; ++k) s += open;
  s += middle;
  for (size_t k = 0; k < depth; ++k) s += close;
  return s;
}

// Long generated inputs are cut short in failure messages.
std::string Shown(std::string_view s) { return s.size() <= 80 ? std::string(s) : std::string(s.substr(0, 80)) + "..."; }

struct ErrorCase {
  std::string input;
  std::string error;  // empty: valid
};

// Uses EXPECT, so one failing row does not hide the rows after it. The input goes through Shown
// because some rows hold more than 10000 brackets.
void CheckValidate(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(ValidateError(c.input), c.error) << "input: " << Shown(c.input);
  }
}

// ---- Validate ---------------------------------------------------------------

TEST(Validate, AcceptsValidTexts) {
  // Inside strings, only bytes below 0x20, the quote and the backslash are special to the
  // validator, so 0x7f and ill-formed UTF-8 pass. StringValue and AppendString deal with such
  // bytes later.
  CheckValidate({
      {"0", ""},
      {"-0", ""},
      {"12", ""},
      {"-12.50e+3", ""},
      {"1E-2", ""},
      {"0.5e7", ""},
      {" \t\r\n{} \r\n", ""},
      {"[]", ""},
      {"[ ]", ""},
      {"{ }", ""},
      {"true", ""},
      {"null", ""},
      {R"({"a":[1,true,false,null,"x",{}],"b":{"c":-1.5}})", ""},
      {R"("\"\\\/\b\f\n\r\t\u00e4\uABCD")", ""},
      {"\"ä \x7f \xff \xe4 \xc0\xaf\"", ""},  // invalid UTF-8 passes validation
  });
}

// Input that stops too early gets one message wherever it stops. A number such as "1." or "1e+"
// counts as cut short because a digit must still follow, while "[1.5" has a complete number but an
// open array.
TEST(Validate, UnexpectedEnd) {
  // A table: one case a line.
  // clang-format off
  CheckValidate({
      {"", kEnd},
      {" \n\t", kEnd},
      {"[", kEnd},
      {"[1", kEnd},
      {"[1,", kEnd},
      {"{", kEnd},
      {R"({"a")", kEnd},
      {R"({"a":)", kEnd},
      {R"({"a":1)", kEnd},
      {R"({"a":1,)", kEnd},
      {R"("abc)", kEnd},
      {R"("\)", kEnd},
      {R"("\u12)", kEnd},
      {"-", kEnd},
      {"1.", kEnd},
      {"1e", kEnd},
      {"1e+", kEnd},
      {"[1.5", kEnd},
      {"tru", kEnd},
      {"fals", kEnd},
      {"n", kEnd},
  });
  // clang-format on
}

TEST(Validate, ErrorContexts) {
  CheckValidate({
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[,]", "invalid character ',' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {R"({"a":})", "invalid character '}' looking for beginning of value"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a",1})", "invalid character ',' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {R"({"a":1])", "invalid character ']' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1}", "invalid character '}' after array element"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"[1][2]", "invalid character '[' after top-level value"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"a\x1f\"", "invalid character '\\x1f' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\U0041")", "invalid character 'U' in string escape code"},
      {R"("\'")", "invalid character '\\'' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {R"("\u123")", "invalid character '\"' in \\u hexadecimal character escape"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"--1", "invalid character '-' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"[1E-]", "invalid character ']' in exponent of numeric literal"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"trx", "invalid character 'x' in literal true (expecting 'u')"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"fx", "invalid character 'x' in literal false (expecting 'a')"},
      {"fax", "invalid character 'x' in literal false (expecting 'l')"},
      {"falx", "invalid character 'x' in literal false (expecting 's')"},
      {"falsx", "invalid character 'x' in literal false (expecting 'e')"},
      {"nx", "invalid character 'x' in literal null (expecting 'u')"},
      {"nux", "invalid character 'x' in literal null (expecting 'l')"},
      {"nulx", "invalid character 'x' in literal null (expecting 'l')"},
  });
}

// The byte that ends a number or literal is judged by what encloses it.
TEST(Validate, ByteAfterScalarBelongsToEnclosingContext) {
  // A number ends at the first byte that cannot continue it, and the surrounding context then
  // judges that byte. After a leading 0 no digit may follow, so "01" is the value 0 and then a
  // stray 1.
  CheckValidate({
      {"01", "invalid character '1' after top-level value"},
      {"-01", "invalid character '1' after top-level value"},
      {"1x", "invalid character 'x' after top-level value"},
      {"1.5.2", "invalid character '.' after top-level value"},
      {"truex", "invalid character 'x' after top-level value"},
      {"nulll", "invalid character 'l' after top-level value"},
      {"[01]", "invalid character '1' after array element"},
      {"[1x]", "invalid character 'x' after array element"},
      {"[true1]", "invalid character '1' after array element"},
      {R"({"a":1x})", "invalid character 'x' after object key:value pair"},
      {R"({"a":"b"c})", "invalid character 'c' after object key:value pair"},
  });
}

TEST(Validate, QuotesTheOffendingByte) {
  CheckValidate({
      {"'", "invalid character '\\'' looking for beginning of value"},
      {"[1\"]", "invalid character '\"' after array element"},
      {"\\", "invalid character '\\\\' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {"\x7f", "invalid character '\\x7f' looking for beginning of value"},
      {"\v", "invalid character '\\v' looking for beginning of value"},         // not JSON white space
      {"\xe4", "invalid character '\xc3\xa4' looking for beginning of value"},  // 'ä'
      {"\x80", "invalid character '\\u0080' looking for beginning of value"},
      {"\xa0", "invalid character '\\u00a0' looking for beginning of value"},
      // A UTF-8 sequence is judged by its first byte alone.
      {"ä", "invalid character '\xc3\x83' looking for beginning of value"},  // 'Ã'
      {"\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value"},
  });
}

TEST(Validate, ReportsFirstErrorInInputOrder) {
  // These inputs have a second fault or an early end after the first error. The scan must report
  // the first one, so the \x01 inside the string wins over the x behind it.
  CheckValidate({
      {"[1,2,x", "invalid character 'x' looking for beginning of value"},
      {"[\"\x01\", x]", "invalid character '\\x01' in string literal"},
      {"{\"a\":tx,", "invalid character 'x' in literal true (expecting 'r')"},
      {"[1,2] ,", "invalid character ',' after top-level value"},
  });
}

TEST(Validate, DepthLimit) {
  const std::string deep = "invalid character '[' exceeded max depth";
  // Arrays and objects count towards the same limit, so 5000 copies of an array holding an object
  // reach exactly 10000 levels and pass. The limit applies as soon as a bracket opens: 10001 open
  // brackets give the depth error, while 10000 open ones give the end-of-input error.
  CheckValidate({
      {Nested("[", "", "]", 10000), ""},
      {Nested("{\"a\":", "0", "}", 10000), ""},
      {Nested("[{\"k\":", "null", "}]", 5000), ""},
      {Nested("[", "", "]", 10001), deep},
      {Nested("{\"a\":", "0", "}", 10001), "invalid character '{' exceeded max depth"},
      {std::string(10001, '['), deep},
      {std::string(10000, '['), kEnd},
      // An error before the limit is reached wins.
      {"[x" + std::string(10001, '['), "invalid character 'x' looking for beginning of value"},
  });
}

// ---- Raw values ---------------------------------------------------------------

TEST(Raw, RawOfTrimsWhiteSpaceAndKindFollowsFirstByte) {
  // Only white space outside the value is dropped. The spaces inside "[ 1 ]" and inside the string
  // stay, since the view holds the value's exact bytes.
  struct Case {
    std::string input;
    Kind kind;
    std::string text;
  };
  // A table: one case a line.
  // clang-format off
  const std::vector<Case> cases = {
      {" null ", Kind::Null, "null"},
      {"true", Kind::Bool, "true"},
      {"\tfalse\n", Kind::Bool, "false"},
      {" -1.5e3 ", Kind::Number, "-1.5e3"},
      {"0", Kind::Number, "0"},
      {R"( "a b " )", Kind::String, R"("a b ")"},
      {"\r\n[ 1 ]\r\n", Kind::Array, "[ 1 ]"},
      {" {} ", Kind::Object, "{}"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The view points into c.input, which stays alive because c refers to an element of the
    // vector.
    Raw r = RawOf(c.input);
    EXPECT_EQ(r.kind, c.kind) << c.input;
    EXPECT_EQ(r.text, c.text) << c.input;
  }
  // KindName returns a C string, so the comparison must look at the characters and not at the
  // pointers.
  EXPECT_STREQ(KindName(Kind::Null), "null");
  EXPECT_STREQ(KindName(Kind::Bool), "bool");
  EXPECT_STREQ(KindName(Kind::Number), "number");
  EXPECT_STREQ(KindName(Kind::String), "string");
  EXPECT_STREQ(KindName(Kind::Array), "array");
  EXPECT_STREQ(KindName(Kind::Object), "object");
}

TEST(Raw, MembersInInputOrderWithRepeatsAndExactSpans) {
  const std::string text = R"({ "a" : 1 , "b":{"x":[1, 2]} ,"a":"s\"},]" , "\u00e4\"":null,"e":[ ], "n" : -0.5e1 })";
  // Stops here if the text is invalid, because Members may only be given validated input.
  ASSERT_EQ(ValidateError(text), "");
  auto members = Members(RawOf(text));
  struct Want {
    std::string key;
    Kind kind;
    std::string text;
  };
  // A table: one case a line.
  // clang-format off
  const std::vector<Want> want = {
      {"a", Kind::Number, "1"},
      {"b", Kind::Object, R"({"x":[1, 2]})"},
      {"a", Kind::String, R"("s\"},]")"},
      {"ä\"", Kind::Null, "null"},
      {"e", Kind::Array, "[ ]"},
      {"n", Kind::Number, "-0.5e1"},
  };
  // clang-format on
  ASSERT_EQ(members.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(members[k].key, want[k].key) << k;
    EXPECT_EQ(members[k].value.kind, want[k].kind) << k;
    EXPECT_EQ(members[k].value.text, want[k].text) << k;
  }
  // White space between the braces must not count as a member.
  EXPECT_TRUE(Members(RawOf("{}")).empty());
  EXPECT_TRUE(Members(RawOf("{ \n }")).empty());
}

TEST(Raw, Elements) {
  // Commas and brackets inside strings must not split elements. The last string consists of one
  // escaped backslash, so the quote after it does close the string.
  const std::string text = R"([1, "a,]" ,[2,[3]],{"k":"]"} , true,null,"\\"])";
  ASSERT_EQ(ValidateError(text), "");
  auto elems = Elements(RawOf(text));
  const std::vector<std::string> want = {"1", R"("a,]")", "[2,[3]]", R"({"k":"]"})", "true", "null", R"("\\")"};
  ASSERT_EQ(elems.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(elems[k].text, want[k]) << k;
  EXPECT_EQ(elems[2].kind, Kind::Array);
  EXPECT_EQ(elems[3].kind, Kind::Object);
  // A returned element can be passed on as it is: [2,[3]] has two elements, the inner array
  // counting as one.
  EXPECT_EQ(Elements(elems[2]).size(), 2u);
  EXPECT_TRUE(Elements(RawOf("[]")).empty());
  EXPECT_TRUE(Elements(RawOf("[\t]")).empty());
}

TEST(Raw, StringValueDecodes) {
  // The three UTF-8 bytes of U+FFFD, the replacement character expected wherever the input holds
  // no proper character.
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string literal;
    std::string decoded;
  };
  const std::vector<Case> cases = {
      {R"("")", ""},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e4\u00C4\u20AC")", "Aä\xc3\x84€"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\uD83D\uDE00")", "😀"},
      {R"("\ud83d\ude00x")", "😀x"},
      {R"("\uD83D")", fffd},
      {R"("\uDE00\uD83D")", fffd + fffd},
      {R"("\uD83Dx")", fffd + "x"},
      {R"("\uD83D\u0041")", fffd + "A"},
      {R"("\uD83D\n")", fffd + "\n"},
      {R"("\uD83D\uD83D\uDE00")", fffd + "😀"},
      {"\"ä€😀\"", "ä€😀"},
      {"\"a\xff"
       "b\"",
       "a" + fffd + "b"},
      {"\"\xe2\x82\"", fffd + fffd},             // truncated sequence: one per byte
      {"\"\xc0\xaf\"", fffd + fffd},             // overlong
      {"\"\xed\xa0\x80\"", fffd + fffd + fffd},  // encoded surrogate
      {"\"\xef\xbf\xbd\"", fffd},                // a real U+FFFD stays
  };
  for (const auto& c : cases) {
    // StringValue works on a validated literal, so an invalid row ends the test before the call.
    ASSERT_EQ(ValidateError(c.literal), "") << c.literal;
    EXPECT_EQ(StringValue(RawOf(c.literal)), c.decoded) << c.literal;
  }
}

// ---- Parse --------------------------------------------------------------------

TEST(Parse, RoundTripsThroughMarshal) {
  struct Case {
    std::string input;
    std::string marshaled;
  };
  const std::vector<Case> cases = {
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {R"({"\u0062":1,"b":{"x":2}})", R"({"b":{"x":2}})"},
      {"[1.0,1E3,-0,12345678901234567890123,0.5e-7]", "[1.0,1E3,-0,12345678901234567890123,0.5e-7]"},
      {R"( { "x" : [ true , false , null , "s" ] } )", R"({"x":[true,false,null,"s"]})"},
      {R"({"k":{"k":{}},"e":[],"":[[]]})", R"({"":[[]],"e":[],"k":{"k":{}}})"},
      {R"("<\u2028>&")", R"("\u003c\u2028\u003e\u0026")"},
      // Decoding turns these into a real U+FFFD, which is then written as is.
      {R"(["\uD83D\uDE00","\uDE00","\u00e4"])", "[\"😀\",\"\xef\xbf\xbd\",\"ä\"]"},
      {"\"\xff\"", "\"\xef\xbf\xbd\""},
      {" 7 ", "7"},
      {"null", "null"},
      {R"({"b":1,"B":2,"a":3,"ä":4})", R"({"B":2,"a":3,"b":1,"ä":4})"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.input);
    // Asserts because the next line dereferences v, which holds no value after a failed parse.
    ASSERT_TRUE(v) << c.input << ": " << v.error().message;
    EXPECT_EQ(Marshal(*v), c.marshaled) << c.input;
  }
}

TEST(Parse, DecodesIntoTypedValues) {
  auto v = Parse(R"({"n":-0,"s":"a\tb","a":[null,true,false],"o":{}})");
  ASSERT_TRUE(v) << v.error().message;
  // std::get throws when the variant holds another alternative, so each of these accesses checks
  // the kind as well as the content.
  const auto& obj = std::get<Object>(v->v);
  ASSERT_EQ(obj.size(), 4u);
  EXPECT_EQ(std::get<Number>(obj.at("n").v).text, "-0");
  EXPECT_EQ(std::get<std::string>(obj.at("s").v), "a\tb");
  const auto& arr = std::get<Array>(obj.at("a").v);
  ASSERT_EQ(arr.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(arr[0].v));
  EXPECT_EQ(std::get<bool>(arr[1].v), true);
  EXPECT_EQ(std::get<bool>(arr[2].v), false);
  EXPECT_TRUE(std::get<Object>(obj.at("o").v).empty());
}

TEST(Parse, ValidatesWholeInputFirst) {
  // Parse must give the same messages as Validate, also when the part before the error could have
  // been decoded, as in "[1,2,x".
  const std::vector<ErrorCase> cases = {
      {"[1,2,x", "invalid character 'x' looking for beginning of value"},
      {"[1,2", kEnd},
      {"", kEnd},
      {"{\"a\":1}}", "invalid character '}' after top-level value"},
      {std::string(10001, '['), "invalid character '[' exceeded max depth"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.input);
    ASSERT_FALSE(v) << c.input;
    EXPECT_EQ(v.error().message, c.error) << c.input;
  }
}

// Decoding, writing and dropping values nested to the limit must not run
// out of stack.
TEST(Parse, DeepNesting) {
  const std::vector<std::string> docs = {
      Nested("[", "", "]", 10000),
      Nested(R"({"a":)", "0", "}", 10000),
      Nested(R"([1,{"k":)", "null", "}]", 5000),
  };
  for (const auto& doc : docs) {
    // v is destroyed at the end of each round, so the loop also exercises the destructor on a
    // value 10000 levels deep.
    auto v = Parse(doc);
    ASSERT_TRUE(v) << Shown(doc) << ": " << v.error().message;
    // The documents have no white space and one key per object, so Marshal must give back the
    // input itself.
    EXPECT_EQ(Marshal(*v), doc) << Shown(doc);
  }
}

// ---- Writing ------------------------------------------------------------------

TEST(Write, AppendStringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text / ~", R"("plain text / ~")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a>&b", R"("\u003ca\u003e\u0026b")"},
      {"\u2028x\u2029", R"("\u2028x\u2029")"},
      {"\u2027\u202a", "\"\u2027\u202a\""},
      {"ä€😀", "\"ä€😀\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"\xff", R"("\ufffd")"},
      {"a\xe2\x82"
       "b",
       R"("a\ufffd\ufffdb")"},
      {"\xe2\x80", R"("\ufffd\ufffd")"},  // truncated U+2028
      {"\xc0\xaf\xed\xa0\x80", R"("\ufffd\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
  // AppendString must add to what the string already holds and not replace it.
  std::string out = "x:";
  AppendString(out, "y");
  EXPECT_EQ(out, "x:\"y\"");
}

TEST(Write, MarshalBuiltValues) {
  Object inner;
  // Inserted before "a<" on purpose: the output must still list "a<" first, because Object sorts
  // its keys.
  inner["z"] = Value{Number{"1e2"}};
  inner["a<"] = Value{std::string("\n")};
  Value v{Array{Value{nullptr}, Value{true}, Value{inner}, Value{Array{}}, Value{Object{}}}};
  EXPECT_EQ(Marshal(v), R"([null,true,{"a\u003c":"\n","z":1e2},[],{}])");
}

TEST(Write, Compact) {
  struct Case {
    std::string in;
    bool escape_html;
    std::string out;
  };
  const std::vector<Case> cases = {
      {" { \"a\" : [ 1 , 2 ] ,\n\t\"a\" : \"x y\" } ", false, R"({"a":[1,2],"a":"x y"})"},
      {R"({"s":"<&>\u003c\n\t\/", "n": 1.50E+3, "m" : -0})", false, R"({"s":"<&>\u003c\n\t\/","n":1.50E+3,"m":-0})"},
      {R"({"s":"<&>\u003c\n\t\/", "n": 1.50E+3, "m" : -0})", true,
       R"({"s":"\u003c\u0026\u003e\u003c\n\t\/","n":1.50E+3,"m":-0})"},
      {"[\"\xe2\x80\xa8 \xe2\x80\xa9\xe2\x80\xa7\"]", false, "[\"\xe2\x80\xa8 \xe2\x80\xa9\xe2\x80\xa7\"]"},
      {"[\"\xe2\x80\xa8 \xe2\x80\xa9\xe2\x80\xa7\"]", true, "[\"\\u2028 \\u2029\xe2\x80\xa7\"]"},
      {"[ \"\xff \xe2\x80\" ]", true, "[\"\xff \xe2\x80\"]"},
      {R"([ "a\" b" , "c\\" , "d" ])", false, R"(["a\" b","c\\","d"])"},
      {R"({ "k" : "v" , "k" : [ ] , "e" : { } })", true, R"({"k":"v","k":[],"e":{}})"},
      {" \"<\" ", true, R"("\u003c")"},
      {" true ", false, "true"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(ValidateError(c.in), "") << c.in;
    EXPECT_EQ(Compact(c.in, c.escape_html), c.out) << c.in << " html=" << c.escape_html;
  }
}

TEST(Write, Indent) {
  struct Case {
    std::string in;
    std::string indent;
    std::string out;
  };
  // Brackets, commas and colons inside strings must not cause line breaks. Empty containers close
  // on the same line even when the input has white space in them. An empty indent still breaks the
  // lines, and repeated keys and number spellings are kept.
  const std::vector<Case> cases = {
      {R"({"code":200,"result":{"data":[]},"x":[1,{"a":null}]})", "  ",
       "{\n"
       "  \"code\": 200,\n"
       "  \"result\": {\n"
       "    \"data\": []\n"
       "  },\n"
       "  \"x\": [\n"
       "    1,\n"
       "    {\n"
       "      \"a\": null\n"
       "    }\n"
       "  ]\n"
       "}"},
      {"[ ]", "  ", "[]"},
      {" { \n } ", "  ", "{}"},
      {"[[],{ },[[ ]]]", "\t", "[\n\t[],\n\t{},\n\t[\n\t\t[]\n\t]\n]"},
      {R"( [ "{[,:]}" , "a\"b\\" , "<&>" ] )", "--", "[\n--\"{[,:]}\",\n--\"a\\\"b\\\\\",\n--\"<&>\"\n]"},
      {R"({ "a" : 1 , "a" : -2.5E1 })", " ", "{\n \"a\": 1,\n \"a\": -2.5E1\n}"},
      {"{\"\xff\":\"\xe2\x80\xa8\"}", "", "{\n\"\xff\": \"\xe2\x80\xa8\"\n}"},
      {" 12 ", "  ", "12"},
      {R"( "x y" )", "  ", R"("x y")"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(ValidateError(c.in), "") << c.in;
    EXPECT_EQ(Indent(c.in, c.indent), c.out) << c.in;
  }
}

TEST(Write, DeepNestingIsHandledIteratively) {
  // The empty indent keeps the expected text small. With a single space per level the indentation
  // alone would take about 100 MB, since it grows with the square of the depth.
  const std::string deep = Nested("[", "", "]", 10000);
  EXPECT_EQ(Compact(" " + deep + " ", false), deep);
  // With an empty indent every bracket gets its own line, except the
  // innermost empty array.
  EXPECT_EQ(Indent(deep, ""), Nested("[\n", "[]", "\n]", 9999));
}

// What deep nesting expands to is handed out in bounded pieces, the same
// bytes as Indent's, and the writing stops when the receiver says so.
TEST(Write, IndentToHandsOutBoundedPieces) {
  // The limit for the long string is its 3 * kIndentPiece bytes plus its two quotes, as such a
  // token is handed on in one piece.
  const struct {
    const char* name;
    std::string text;
    size_t largest_piece;
  } cases[] = {
      // About 18 MB from 9 KB of input, in pieces of 64 KiB at most.
      {"deep nesting", Nested("[", "1", "]", 3000), kIndentPiece},
      // A token longer than a piece goes out whole, straight from the input.
      {"a long string", "[\"" + std::string(3 * kIndentPiece, 's') + "\",2]", 3 * kIndentPiece + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string joined;
    size_t largest = 0;
    IndentTo(c.text, "    ", [&](std::string_view piece) {
      joined.append(piece);
      largest = std::max(largest, piece.size());
      return true;
    });
    EXPECT_EQ(joined, Indent(c.text, "    "));
    EXPECT_LE(largest, c.largest_piece);
    // A lower bound as well, so that a writer sending tiny pieces, one call per token, does not
    // pass.
    EXPECT_GT(largest, kIndentPiece / 2);

    size_t calls = 0;
    // The writer answers true once and then false. Exactly two calls show that nothing is handed
    // out after the refusal.
    IndentTo(c.text, "    ", [&](std::string_view) { return ++calls < 2; });
    EXPECT_EQ(calls, 2u);
  }
}

// PieceOut writes what the whole-text writers make, piece by piece: strings
// as AppendString writes them, values indented (and escaped) as
// Indent(Compact(...)) lays them out, also where a string is far longer than
// a piece and its escapes or ill-formed bytes straddle the cuts.
TEST(Write, PieceOutWritesWhatTheWholeTextWritersMake) {
  // With kIndentPiece at 65536 this is 8192 bytes. It has to match the segment size PieceOut uses,
  // or the inputs below no longer straddle a cut.
  const size_t seg = kIndentPiece / 8;  // the stretch escaped at a time
  // Puts 8191 letters first, so the first byte of `around` is the last of its segment. For U+2028
  // that leaves e2 before the cut and 80 a8 after it, and an escape made segment by segment must
  // still see one character. The tail adds 30000 * 6 = 180000 bytes of which each character is
  // escaped, enough to fill several pieces.
  auto at_cut = [&](std::string_view around) {
    // `around` straddles the first cut, then many escapes follow.
    std::string s(seg - 1, 'a');
    s += around;
    for (int i = 0; i < 30000; ++i) s += "<&\xe2\x80\xa8>";
    return s;
  };
  const std::vector<std::string> strings = {
      "",
      "plain",
      std::string(3 * kIndentPiece, '<'),
      at_cut("\xe2\x80\xa8"),
      at_cut("\xe2\x80"),
      at_cut("\xf0\x9f\x98\x80"),
      at_cut("\xff\xfe"),
      at_cut(std::string("\"\\\n\x01", 4)),
  };
  for (const std::string& text : strings) {
    SCOPED_TRACE(text.size());
    std::string whole;
    AppendString(whole, text);
    std::string pieced;
    size_t largest = 0;
    // A named PieceWriter is needed because PieceOut keeps only a reference to it. A lambda passed
    // straight to the constructor would become a temporary that is gone before the first write. It
    // captures pieced and largest by reference, so both are reset before the second use.
    PieceWriter collect = [&](std::string_view piece) {
      pieced.append(piece);
      largest = std::max(largest, piece.size());
      return true;
    };
    {
      PieceOut out(collect);
      out.String(text);
      // PieceOut buffers its output, so without this call the part still held would be missing
      // from pieced.
      out.Flush();
    }
    // Comparing inside EXPECT_TRUE keeps these very long strings out of the failure message.
    EXPECT_TRUE(pieced == whole);
    EXPECT_LE(largest, kIndentPiece);

    // The same text as a member of a value, indented from level 1.
    std::string value = "{\"k\": [" + whole + ", {\"<\": 1}], \"e\": {}}";
    // The expected text comes from wrapping the value in an outer object and laying out the whole,
    // with the value's strings and its "<" key escaped first by Compact.
    std::string expected = Indent("{\"m\":" + Compact(value, true) + "}", "  ");
    pieced.clear();
    largest = 0;
    {
      PieceOut out(collect);
      out.Raw("{\n  \"m\": ");
      // Raw supplies the outer braces and the key, so Indented must continue that line. At depth 1
      // the value's members start with four spaces and its closing brace with two, as they do
      // inside the outer object.
      out.Indented(value, "  ", 1, /*escape_html=*/true);
      out.Raw("\n}");
      out.Flush();
    }
    EXPECT_TRUE(pieced == expected);
    // The bound holds although the value may contain a string longer than a piece, because strings
    // being escaped go out in segments and not as one token.
    EXPECT_LE(largest, kIndentPiece);
  }
}

}  // namespace
}  // namespace json
