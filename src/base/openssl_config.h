// OpenSSL reads its configuration when it starts: the file OPENSSL_CONF
// names, and the files and directories its ".include" lines name, with
// reads that wait for ever on a FIFO and go on without end through a
// device. What it would read is checked first, without blocking.
#pragma once

#include "base/error.h"

namespace base {

// Fails naming the first file of the configuration that is no regular file
// or is too large ("OPENSSL_CONF: read <path>: not a regular file"). A file
// that can't be opened is left for OpenSSL to report, as it does today.
// Checked once per process; later calls give the first answer.
Result<> OpenSslConfigReadable();

}  // namespace base
