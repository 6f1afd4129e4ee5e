#include "support/program.h"

#include <gtest/gtest.h>

#include <vector>

#include "cmd/root.h"

namespace testsupport {

namespace {

// Whether `text` is made of `form`'s characters: 'd' a digit, 'h' a small
// hexadecimal digit, anything else itself.
bool Shaped(const std::string& text, const std::string& form) {
  if (text.size() != form.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (form[i] == 'd'   ? !(c >= '0' && c <= '9')
        : form[i] == 'h' ? !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
                         : c != form[i])
      return false;
  }
  return true;
}

}  // namespace

void PrintTo(const Outcome& outcome, std::ostream* os) {
  *os << "status " << outcome.status << "\n--- out ---\n" << outcome.out << "\n--- err ---\n" << outcome.err;
}

Program::Program(cmd::Settings settings)
    : env{{"HOME", "/nonexistent/cvl-home"},
          {"USERPROFILE", "C:\\nonexistent\\cvl-home"},
          {"CVL_APP_KEY", kAppKey},
          {"CVL_APP_SECRET", kAppSecret}},
      ctx_{.out = out_, .err = err_, .in = in_, .getenv = MapEnvOf(env)},
      deps_{.settings = std::move(settings),
            .secrets = secrets,
            .transport = transport,
            .now = [] { return std::chrono::system_clock::time_point(kNow); }},
      root_(cmd::NewRootCmd(deps_)) {}

Outcome Program::Run(const cli::Args& args, std::string input) {
  out_text_.clear();
  err_text_.clear();
  out_ = base::StringSink(out_text_);
  err_ = base::StringSink(err_text_);
  in_ = base::StringSource(std::move(input));
  const bool ok = cli::Execute(*root_, ctx_, args).has_value();
  return Outcome{ok ? 0 : 1, out_text_, err_text_};
}

std::map<std::string, std::string> Program::GatewayForm() const {
  std::map<std::string, std::string> fields;
  if (transport.received.size() != 1) {
    ADD_FAILURE() << transport.received.size() << " requests sent, not one";
    return fields;
  }
  const FakeTransport::Received& sent = transport.received[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, kGatewayUrl);
  EXPECT_EQ(sent.content_type, "application/x-www-form-urlencoded");
  std::vector<std::string> names;
  for (auto& [name, value] : FormFields(sent.body.value_or(""))) {
    names.push_back(name);
    fields[name] = value;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"appkey", "bizcontent", "contenttype", "method", "sign", "timestamp",
                                             "version"}));
  EXPECT_EQ(fields["contenttype"], "json");
  EXPECT_EQ(fields["version"], "v1.0");
  EXPECT_TRUE(Shaped(fields["timestamp"], "dddd-dd-dd dd:dd:dd")) << fields["timestamp"];
  EXPECT_TRUE(Shaped(fields["sign"], std::string(32, 'h'))) << fields["sign"];
  return fields;
}

}  // namespace testsupport
