// The process's local time zone set for a while, on every platform:
//
//   { testsupport::TimeZone zone("CST-8"); ... }   // UTC+8 in here
//
// TZ holds the given rule for the life of the object and is set back as it
// was (or unset) when it goes.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace testsupport {

class TimeZone {
 public:
  explicit TimeZone(const char* rule) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    Set(rule);
  }
  ~TimeZone() { Set(saved_ ? saved_->c_str() : nullptr); }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  static void Set(const char* rule) {
#ifdef _WIN32
    _putenv_s("TZ", rule ? rule : "");
    _tzset();
#else
    if (rule) setenv("TZ", rule, 1);
    else unsetenv("TZ");
    tzset();
#endif
  }

  std::optional<std::string> saved_;
};

}  // namespace testsupport
