#include "http/url.h"

#include "base/ascii.h"

namespace http {

namespace {

bool IsSchemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      in.remove_prefix(2);  // "./" goes; of "/./", "/" is left
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      auto slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t next = in.find('/', 1);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

// RFC 3986, 5.2.3.
std::string Merge(const Url& base, std::string_view path) {
  if (base.authority && base.path.empty()) return "/" + std::string(path);
  auto slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(path);
  return base.path.substr(0, slash + 1) + std::string(path);
}

}  // namespace

std::string Url::Text() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (authority) out += "//" + *authority;
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

base::Result<Url> ParseUrl(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return base::Fail("invalid character in URL");
  }
  Url url;
  size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    bool scheme = true;
    for (size_t i = 0; i < colon && scheme; ++i) scheme = IsSchemeChar(text[i], i == 0);
    if (scheme) {
      url.scheme = base::AsciiLower(text.substr(0, colon));
      text.remove_prefix(colon + 1);
    }
  }
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (auto question = text.find('?'); question != std::string_view::npos) {
    url.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    size_t end = text.find('/');
    if (end == std::string_view::npos) end = text.size();
    url.authority = std::string(text.substr(0, end));
    text.remove_prefix(end);
  }
  url.path = std::string(text);
  return url;
}

base::Result<std::string> ResolveUrl(std::string_view base_text, std::string_view reference) {
  auto base = ParseUrl(base_text);
  if (!base) return std::unexpected(base.error());
  if (base->scheme.empty()) return base::Fail("the base URL is not absolute");
  auto ref = ParseUrl(reference);
  if (!ref) return std::unexpected(ref.error());

  Url target;
  if (!ref->scheme.empty()) {
    target = *ref;
    target.path = RemoveDotSegments(ref->path);
  } else {
    target.scheme = base->scheme;
    if (ref->authority) {
      target.authority = ref->authority;
      target.path = RemoveDotSegments(ref->path);
      target.query = ref->query;
    } else {
      target.authority = base->authority;
      if (ref->path.empty()) {
        target.path = base->path;
        target.query = ref->query ? ref->query : base->query;
      } else {
        target.path = RemoveDotSegments(ref->path.starts_with('/') ? ref->path : Merge(*base, ref->path));
        target.query = ref->query;
      }
    }
  }
  target.fragment.reset();
  return target.Text();
}

}  // namespace http
