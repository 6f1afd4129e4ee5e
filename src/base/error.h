// Errors are values. An Error carries the full message of its chain (each
// layer puts its own prefix in front) and keeps the wrapped cause attached.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace base {

// What a caller may need to know of a failure besides its words.
enum class ErrorKind {
  kOther,
  kNotFound,     // the thing asked for is not there
  kNoAnswer,     // a request went unanswered in time: it may or may not have taken effect
  kInterrupted,  // the wait for an answer was cut short by an interrupt (base/interrupt.h): the same
  kRefused,      // the other side answered no: the request took no effect
};

struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;  // the wrapped error, if any
  ErrorKind kind = ErrorKind::kOther;  // a wrapping error keeps its cause's

  explicit Error(std::string msg, ErrorKind k = ErrorKind::kOther) : message(std::move(msg)), kind(k) {}
  Error(std::string msg, Error wrapped)
      : message(std::move(msg)), cause(std::make_shared<const Error>(std::move(wrapped))), kind(cause->kind) {}
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string msg, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected(Error(std::move(msg), kind));
}

// Wraps `cause` under `prefix`: the new message is prefix + cause.message.
inline Error Wrap(const std::string& prefix, Error cause) {
  std::string msg = prefix + cause.message;
  return Error(std::move(msg), std::move(cause));
}

inline std::unexpected<Error> FailWrap(const std::string& prefix, Error cause) {
  return std::unexpected(Wrap(prefix, std::move(cause)));
}

}  // namespace base
