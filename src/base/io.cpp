#include "base/io.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "base/syserror.h"

namespace base {

Sink FdSink(int fd, std::string name) {
  return Sink([fd, name = std::move(name)](std::string_view bytes) -> Result<> {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail("write " + name + ": " + ErrnoText(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  });
}

Sink StringSink(std::string& out) {
  return Sink([&out](std::string_view bytes) -> Result<> {
    out.append(bytes);
    return {};
  });
}

Source FdSource(int fd, std::string name) {
  return Source(
      [fd, name = std::move(name)](char* buf, size_t n) -> Result<size_t> {
        for (;;) {
          ssize_t got = ::read(fd, buf, n);
          if (got >= 0) return static_cast<size_t>(got);
          if (errno == EINTR) continue;
          return Fail("read " + name + ": " + ErrnoText(errno));
        }
      },
      fd);
}

Source StringSource(std::string data) {
  auto state = std::make_shared<std::pair<std::string, size_t>>(std::move(data), 0);
  return Source(
      [state](char* buf, size_t n) -> Result<size_t> {
        auto& [text, pos] = *state;
        size_t take = std::min(n, text.size() - pos);
        std::memcpy(buf, text.data() + pos, take);
        pos += take;
        return take;
      },
      -1);
}

}  // namespace base
