// Errors are values. An Error carries the full message of its chain (each
// layer puts its own prefix in front) and keeps the wrapped cause attached.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace base {

struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;  // the wrapped error, if any

  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, Error wrapped)
      : message(std::move(msg)), cause(std::make_shared<const Error>(std::move(wrapped))) {}
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string msg) { return std::unexpected(Error(std::move(msg))); }

// Wraps `cause` under `prefix`: the new message is prefix + cause.message.
inline Error Wrap(const std::string& prefix, Error cause) {
  std::string msg = prefix + cause.message;
  return Error(std::move(msg), std::move(cause));
}

inline std::unexpected<Error> FailWrap(const std::string& prefix, Error cause) {
  return std::unexpected(Wrap(prefix, std::move(cause)));
}

}  // namespace base
