#include "internal/config/yamltext.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace internal::config {

namespace {

// The value of a digit in bases up to 16; -1 for anything else.
int DigitValue(char c) { return base::HexValue(c); }

bool AllDigits(std::string_view s, unsigned base) {
  for (char c : s) {
    int d = DigitValue(c);
    if (d < 0 || unsigned(d) >= base) return false;
  }
  return true;
}

// Digits of `base` (2, 8, 10 or 16), all valid, as a decimal text without
// leading zeros, however many there are.
std::string ToDecimal(std::string_view digits, unsigned base) {
  if (base == 10) {
    size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
  }
  // Little-endian limbs of nine decimal digits each.
  constexpr uint32_t kLimb = 1000000000;
  std::vector<uint32_t> limbs;
  for (char c : digits) {
    uint64_t carry = uint64_t(DigitValue(c));
    for (uint32_t& limb : limbs) {
      uint64_t v = uint64_t(limb) * base + carry;
      limb = uint32_t(v % kLimb);
      carry = v / kLimb;
    }
    if (carry) limbs.push_back(uint32_t(carry));
  }
  if (limbs.empty()) return "0";
  std::string out = std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    std::string part = std::to_string(limbs[i]);
    out.append(9 - part.size(), '0');
    out += part;
  }
  return out;
}

// Beyond this many digits, an integer in another base than ten is kept as
// written (less its underscores): converting it takes time in the square of
// its length.
constexpr size_t kMaxConvertedDigits = 4096;

// An integer in YAML's plain forms (underscores already removed): optional
// sign, then decimal, 0x hex, 0o or leading-0 octal, or 0b binary digits.
// Its decimal form keeps every digit, also beyond 64 bits.
std::optional<std::string> ResolveInteger(std::string_view s) {
  const std::string_view written = s;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  unsigned base = 10;
  if (s[0] == '0' && s.size() > 1) {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      if (s.size() < 3) return std::nullopt;
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  if (!AllDigits(s, base)) return std::nullopt;
  if (base != 10 && s.size() > kMaxConvertedDigits) return std::string(written);
  std::string digits = ToDecimal(s, base);
  if (negative && digits != "0") return "-" + digits;
  return digits;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [-+]? ( \.[0-9]+ | [0-9]+ (\.[0-9]*)? ) ([eE][-+]?[0-9]+)?
bool IsFloatSyntax(std::string_view s) {
  size_t i = 0, n = s.size();
  auto digits = [&] {
    size_t from = i;
    while (i < n && IsDigit(s[i])) ++i;
    return i - from;
  };
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < n && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < n && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == n;
}

std::optional<std::string> ResolveFloat(const std::string& s) {
  if (!IsFloatSyntax(s)) return std::nullopt;
  double v = std::strtod(s.c_str(), nullptr);
  if (std::isinf(v)) return std::nullopt;  // out of range: stays text
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc()) return std::nullopt;
  return std::string(buf, res.ptr);
}

// Reads 1 to `max` digits at s[i]; nullopt when there are none.
std::optional<int> Number(std::string_view s, size_t& i, size_t max) {
  size_t from = i;
  int v = 0;
  while (i < s.size() && i - from < max && IsDigit(s[i])) v = v * 10 + (s[i++] - '0');
  if (i == from) return std::nullopt;
  return v;
}

// A date, or a date and time, in the forms YAML reads as a timestamp:
// YYYY-M-D, optionally followed by [Tt ]h:m:s[.fraction], the T forms with
// a zone (Z or +hh:mm).
bool IsTimestamp(std::string_view s) {
  size_t i = 0;
  auto expect = [&](char c) { return i < s.size() && s[i] == c ? (++i, true) : false; };
  auto year = Number(s, i, 4);
  if (!year || i != 4 || !expect('-')) return false;
  auto month = Number(s, i, 2);
  if (!month || !expect('-')) return false;
  auto day = Number(s, i, 2);
  if (!day || *month < 1 || *month > 12) return false;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  int days = *month == 2 && !leap ? 28 : kDays[*month - 1];
  if (*day < 1 || *day > days) return false;
  if (i == s.size()) return true;
  char sep = s[i++];
  if (sep != 'T' && sep != 't' && sep != ' ') return false;
  auto hour = Number(s, i, 2);
  if (!hour || *hour > 23 || !expect(':')) return false;
  auto minute = Number(s, i, 2);
  if (!minute || *minute > 59 || !expect(':')) return false;
  auto second = Number(s, i, 2);
  if (!second || *second > 59) return false;
  if (expect('.') && !Number(s, i, 9)) return false;
  if (sep == ' ') return i == s.size();
  if (expect('Z')) return i == s.size();
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
    auto zh = Number(s, i, 2);
    if (!zh || !expect(':')) return false;
    auto zm = Number(s, i, 2);
    return zm && i == s.size();
  }
  return false;
}

// Groups of digits joined by colons: [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?
bool IsSexagesimal(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= n || !IsDigit(s[i])) return false;
  while (i < n && (IsDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < n && s[i] == ':') {
    ++i;
    size_t from = i;
    while (i < n && IsDigit(s[i]) && i - from < 2) ++i;
    size_t len = i - from;
    if (len == 0 || (len == 2 && s[from] > '5')) return false;
    ++groups;
  }
  if (groups == 0) return false;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && (IsDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == n;
}

bool IsOldBoolean(const std::string& s) {
  static const std::set<std::string> kWords = {"y",  "Y",  "yes", "Yes", "YES", "n",   "N",   "no",
                                               "No", "NO", "on",  "On",  "ON",  "off", "Off", "OFF"};
  return kWords.count(s) > 0;
}

bool IsPrintable(char32_t r) {
  return r == 0x0A || (r >= 0x20 && r <= 0x7E) || r == 0x85 || (r >= 0xA0 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD && r != 0xFEFF) || (r >= 0x10000 && r <= 0x10FFFF);
}

bool IsBreak(char32_t r) { return r == '\r' || r == '\n' || r == 0x85 || r == 0x2028 || r == 0x2029; }

struct Styles {
  bool plain = true;
  bool single_quoted = true;
};

// Which styles YAML's syntax allows for a value in block context.
Styles Analyze(const std::string& v) {
  Styles st;
  bool indicators = false;
  if (v.size() >= 3 && (v.starts_with("---") || v.starts_with("..."))) indicators = true;
  bool leading_space = false, trailing_space = false, special = false, tabs = false, breaks = false;
  bool preceded_by_blank = true;
  for (size_t i = 0; i < v.size();) {
    base::Rune r = base::DecodeRune(v, i);
    size_t next = i + r.width;
    bool followed_by_blank = next >= v.size() || v[next] == ' ' || v[next] == '\t';
    char c = static_cast<char>(r.value);
    if (r.value < 0x80) {
      if (i == 0) {
        switch (c) {
          case '#':
          case ',':
          case '[':
          case ']':
          case '{':
          case '}':
          case '&':
          case '*':
          case '!':
          case '|':
          case '>':
          case '\'':
          case '"':
          case '%':
          case '@':
          case '`': indicators = true; break;
          case '?':
          case ':':
          case '-':
            if (followed_by_blank) indicators = true;
            break;
          default: break;
        }
      } else if ((c == ':' && followed_by_blank) || (c == '#' && preceded_by_blank)) {
        indicators = true;
      }
    }
    if (r.value == '\t') tabs = true;
    else if (!IsPrintable(r.value)) special = true;
    if (IsBreak(r.value)) breaks = true;
    if (r.value == ' ') {
      if (i == 0) leading_space = true;
      if (next == v.size()) trailing_space = true;
    }
    preceded_by_blank = r.value == ' ' || r.value == '\t' || IsBreak(r.value);
    i = next;
  }
  if (leading_space || trailing_space || breaks || indicators || tabs || special) st.plain = false;
  if (tabs || special || breaks) st.single_quoted = false;
  return st;
}

std::string DoubleQuoted(const std::string& v) {
  std::string out = "\"";
  for (size_t i = 0; i < v.size();) {
    base::Rune r = base::DecodeRune(v, i);
    char32_t c = r.value;
    if (IsPrintable(c) && !IsBreak(c) && c != '"' && c != '\\' && c != 0xFEFF) {
      out.append(v, i, r.width);
    } else {
      out += '\\';
      switch (c) {
        case 0x00: out += '0'; break;
        case 0x07: out += 'a'; break;
        case 0x08: out += 'b'; break;
        case 0x09: out += 't'; break;
        case 0x0A: out += 'n'; break;
        case 0x0B: out += 'v'; break;
        case 0x0C: out += 'f'; break;
        case 0x0D: out += 'r'; break;
        case 0x1B: out += 'e'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 0xA0: out += '_'; break;
        case 0x2028: out += 'L'; break;
        case 0x2029: out += 'P'; break;
        default: {
          int digits = c <= 0xFF ? 2 : c <= 0xFFFF ? 4 : 8;
          out += digits == 2 ? 'x' : digits == 4 ? 'u' : 'U';
          base::AppendHex(out, c, digits, /*upper=*/true);
        }
      }
    }
    i += r.width;
  }
  out += '"';
  return out;
}

constexpr std::string_view kStandardTag = "tag:yaml.org,2002:";

std::string TextForm(const YAML::Node& node) {
  if (!node.IsScalar()) return "";  // null, sequence, mapping
  const std::string& tag = node.Tag();
  const std::string& text = node.Scalar();
  if (tag == "tag:yaml.org,2002:str") return text;
  if (tag == "tag:yaml.org,2002:binary") return base::DecodeBase64(text);
  // A plain scalar ("?") or one with a standard tag resolves like plain
  // text; quoted ("!") or with a tag of its own, it is the text as written.
  if (tag != "?" && !tag.starts_with(kStandardTag)) return text;
  if (auto resolved = ResolvePlain(text)) return *resolved;
  return text;
}

bool IsMergeKey(const YAML::Node& key) {
  return key.IsScalar() && key.Scalar() == "<<" && (key.Tag() == "?" || key.Tag() == "tag:yaml.org,2002:merge");
}

// How deep merged mappings may merge others in turn, and how many
// mappings one document may merge in all.
constexpr int kMaxMergeDepth = 64;
constexpr size_t kMaxMerged = 1000;

// Adds the entries of `map` to `values`, keys folded to lower case, where
// `values` has none yet: first the map's own keys (of which a later one wins
// over an earlier one spelled alike), then those of its merge key's mappings
// in their order, each with the mappings it merges itself. A mapping merged
// already (`done`) has nothing left to add, which also ends cycles.
base::Result<> Collect(const YAML::Node& map, std::map<std::string, std::string>& values, std::vector<YAML::Node>& done,
                       int depth) {
  if (depth > kMaxMergeDepth) return base::Fail("yaml: merge keys nested too deeply");
  std::map<std::string, std::string> own;
  std::set<std::string> seen;
  std::optional<YAML::Node> merge;
  for (const auto& kv : map) {
    if (!kv.first.IsScalar()) continue;
    const std::string& key = kv.first.Scalar();
    // A quoted "<<" is an ordinary key, but the same text all the same.
    if (!seen.insert(key).second) return base::Fail("yaml: mapping key \"" + key + "\" already defined");
    if (IsMergeKey(kv.first)) merge = kv.second;
    else own[base::SimpleLower(key)] = TextForm(kv.second);
  }
  values.merge(own);  // keeps the entries values has

  if (!merge) return {};
  std::vector<YAML::Node> sources;
  if (merge->IsMap()) sources.push_back(*merge);
  else if (merge->IsSequence())
    for (const auto& item : *merge) sources.push_back(item);
  for (const YAML::Node& source : sources)
    if (!source.IsMap()) return base::Fail("yaml: map merge requires map or sequence of maps as the value");
  if (sources.empty()) return base::Fail("yaml: map merge requires map or sequence of maps as the value");
  for (const YAML::Node& source : sources) {
    if (std::any_of(done.begin(), done.end(), [&](const YAML::Node& n) { return n.is(source); })) continue;
    if (done.size() > kMaxMerged) return base::Fail("yaml: too many merged mappings");
    done.push_back(source);
    if (auto r = Collect(source, values, done, depth + 1); !r) return r;
  }
  return {};
}

}  // namespace

std::optional<std::string> ResolvePlain(const std::string& s) {
  static const std::set<std::string> kNull = {"", "~", "null", "Null", "NULL"};
  static const std::set<std::string> kTrue = {"true", "True", "TRUE"};
  static const std::set<std::string> kFalse = {"false", "False", "FALSE"};
  if (kNull.count(s)) return "";
  if (kTrue.count(s)) return "true";
  if (kFalse.count(s)) return "false";
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF") return "+Inf";
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return "-Inf";
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return "NaN";
  if (s.empty() || std::string_view("+-.0123456789").find(s[0]) == std::string_view::npos) return std::nullopt;
  if (IsTimestamp(s)) return std::nullopt;  // kept as written
  // A leading dot is a fraction or nothing; elsewhere underscores separate digits.
  if (s[0] == '.') return ResolveFloat(s);
  std::string plain;
  for (char c : s)
    if (c != '_') plain += c;
  if (auto i = ResolveInteger(plain)) return i;
  return ResolveFloat(plain);
}

base::Result<std::map<std::string, std::string>> ReadTopLevel(std::string_view given) {
  auto document = base::Utf8OfMarkedText(given);
  if (!document) {
    return base::Fail(document.error() == base::MarkedTextError::kCutCharacter
                          ? "yaml: the document ends inside a character"
                          : "yaml: the document is no valid UTF-16 or UTF-32");
  }
  if (!base::IsUtf8(*document)) return base::Fail("yaml: the document is not valid UTF-8");
  YAML::Node root;
  try {
    root = YAML::Load(*document);
  } catch (const std::exception& e) {
    return base::Fail(std::string("yaml: ") + e.what());
  }
  if (!root.IsMap()) return base::Fail("yaml: the top level is not a mapping");
  std::map<std::string, std::string> values;
  try {
    std::vector<YAML::Node> done = {root};
    if (auto r = Collect(root, values, done, 0); !r) return std::unexpected(r.error());
  } catch (const std::exception& e) {
    return base::Fail(std::string("yaml: ") + e.what());
  }
  return values;
}

std::string WriteKey(const std::string& key, const std::string& value) {
  std::string out = key + ": ";
  if (!base::IsUtf8(value)) return out + "!!binary " + base::Base64(value) + "\n";
  bool resolves_otherwise = value.empty() || ResolvePlain(value).has_value() || value == "<<" || IsTimestamp(value) ||
                            IsSexagesimal(value) || IsOldBoolean(value);
  Styles st = Analyze(value);
  if (resolves_otherwise || (!st.plain && !st.single_quoted)) return out + DoubleQuoted(value) + "\n";
  if (st.plain) return out + value + "\n";
  std::string quoted = "'";
  for (char c : value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return out + quoted + "'\n";
}

}  // namespace internal::config
