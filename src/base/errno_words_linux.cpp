// The words of Linux's error numbers, as the program has always printed
// them: those of glibc. The C library of the build is not asked, so that a
// binary linked against another C library (musl, in the static build)
// prints the same bytes, and so does a binary on a glibc that words one
// differently. The numbers are the kernel's, the same on amd64 and arm64.
#include "base/errno_words.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace base {

namespace {

// Gives a string literal, or null when the table has no entry, which is how ErrnoWords tells an
// unknown number from a known one. The literals last as long as the program, so nobody has to free
// or copy them. Two macros with the same value cannot both have a case here, since duplicate
// labels do not compile. On glibc the test compares the outcome for -2 to 200 with strerror, so a
// changed letter or a dropped case shows up there.
const char* Known(int err) {
  switch (err) {
    // Zero has words of its own; without this case it would come out as "Unknown error 0".
    case 0: return "Success";
    case EPERM: return "Operation not permitted";
    case ENOENT: return "No such file or directory";
    case ESRCH: return "No such process";
    case EINTR: return "Interrupted system call";
    case EIO: return "Input/output error";
    case ENXIO: return "No such device or address";
    case E2BIG: return "Argument list too long";
    case ENOEXEC: return "Exec format error";
    case EBADF: return "Bad file descriptor";
    case ECHILD: return "No child processes";
    // EWOULDBLOCK has the same number on Linux, so this case serves it as well.
    case EAGAIN: return "Resource temporarily unavailable";
    case ENOMEM: return "Cannot allocate memory";
    case EACCES: return "Permission denied";
    case EFAULT: return "Bad address";
    case ENOTBLK: return "Block device required";
    case EBUSY: return "Device or resource busy";
    case EEXIST: return "File exists";
    case EXDEV: return "Invalid cross-device link";
    case ENODEV: return "No such device";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    case EINVAL: return "Invalid argument";
    case ENFILE: return "Too many open files in system";
    case EMFILE: return "Too many open files";
    case ENOTTY: return "Inappropriate ioctl for device";
    case ETXTBSY: return "Text file busy";
    case EFBIG: return "File too large";
    case ENOSPC: return "No space left on device";
    case ESPIPE: return "Illegal seek";
    case EROFS: return "Read-only file system";
    case EMLINK: return "Too many links";
    case EPIPE: return "Broken pipe";
    case EDOM: return "Numerical argument out of domain";
    case ERANGE: return "Numerical result out of range";
    // On amd64 and arm64 this is the same number as EDEADLK, so a deadlock reported under either
    // name gets these words.
    case EDEADLOCK: return "Resource deadlock avoided";
    case ENAMETOOLONG: return "File name too long";
    case ENOLCK: return "No locks available";
    case ENOSYS: return "Function not implemented";
    case ENOTEMPTY: return "Directory not empty";
    case ELOOP: return "Too many levels of symbolic links";
    case ENOMSG: return "No message of desired type";
    case EIDRM: return "Identifier removed";
    case ECHRNG: return "Channel number out of range";
    case EL2NSYNC: return "Level 2 not synchronized";
    case EL3HLT: return "Level 3 halted";
    case EL3RST: return "Level 3 reset";
    case ELNRNG: return "Link number out of range";
    case EUNATCH: return "Protocol driver not attached";
    case ENOCSI: return "No CSI structure available";
    case EL2HLT: return "Level 2 halted";
    case EBADE: return "Invalid exchange";
    case EBADR: return "Invalid request descriptor";
    case EXFULL: return "Exchange full";
    case ENOANO: return "No anode";
    case EBADRQC: return "Invalid request code";
    case EBADSLT: return "Invalid slot";
    case EBFONT: return "Bad font file format";
    case ENOSTR: return "Device not a stream";
    case ENODATA: return "No data available";
    case ETIME: return "Timer expired";
    case ENOSR: return "Out of streams resources";
    case ENONET: return "Machine is not on the network";
    case ENOPKG: return "Package not installed";
    case EREMOTE: return "Object is remote";
    case ENOLINK: return "Link has been severed";
    case EADV: return "Advertise error";
    case ESRMNT: return "Srmount error";
    case ECOMM: return "Communication error on send";
    case EPROTO: return "Protocol error";
    case EMULTIHOP: return "Multihop attempted";
    case EDOTDOT: return "RFS specific error";
    case EBADMSG: return "Bad message";
    case EOVERFLOW: return "Value too large for defined data type";
    case ENOTUNIQ: return "Name not unique on network";
    case EBADFD: return "File descriptor in bad state";
    case EREMCHG: return "Remote address changed";
    case ELIBACC: return "Can not access a needed shared library";
    case ELIBBAD: return "Accessing a corrupted shared library";
    case ELIBSCN: return ".lib section in a.out corrupted";
    case ELIBMAX: return "Attempting to link in too many shared libraries";
    case ELIBEXEC: return "Cannot exec a shared library directly";
    case EILSEQ: return "Invalid or incomplete multibyte or wide character";
    case ERESTART: return "Interrupted system call should be restarted";
    case ESTRPIPE: return "Streams pipe error";
    case EUSERS: return "Too many users";
    case ENOTSOCK: return "Socket operation on non-socket";
    case EDESTADDRREQ: return "Destination address required";
    case EMSGSIZE: return "Message too long";
    case EPROTOTYPE: return "Protocol wrong type for socket";
    case ENOPROTOOPT: return "Protocol not available";
    case EPROTONOSUPPORT: return "Protocol not supported";
    case ESOCKTNOSUPPORT: return "Socket type not supported";
    // EOPNOTSUPP shares this number on Linux, so it reads the same and can't have a case of its
    // own.
    case ENOTSUP: return "Operation not supported";
    case EPFNOSUPPORT: return "Protocol family not supported";
    case EAFNOSUPPORT: return "Address family not supported by protocol";
    case EADDRINUSE: return "Address already in use";
    case EADDRNOTAVAIL: return "Cannot assign requested address";
    case ENETDOWN: return "Network is down";
    case ENETUNREACH: return "Network is unreachable";
    case ENETRESET: return "Network dropped connection on reset";
    case ECONNABORTED: return "Software caused connection abort";
    case ECONNRESET: return "Connection reset by peer";
    case ENOBUFS: return "No buffer space available";
    case EISCONN: return "Transport endpoint is already connected";
    case ENOTCONN: return "Transport endpoint is not connected";
    case ESHUTDOWN: return "Cannot send after transport endpoint shutdown";
    case ETOOMANYREFS: return "Too many references: cannot splice";
    case ETIMEDOUT: return "Connection timed out";
    case ECONNREFUSED: return "Connection refused";
    case EHOSTDOWN: return "Host is down";
    case EHOSTUNREACH: return "No route to host";
    case EALREADY: return "Operation already in progress";
    case EINPROGRESS: return "Operation now in progress";
    case ESTALE: return "Stale file handle";
    case EUCLEAN: return "Structure needs cleaning";
    case ENOTNAM: return "Not a XENIX named type file";
    case ENAVAIL: return "No XENIX semaphores available";
    case EISNAM: return "Is a named type file";
    case EREMOTEIO: return "Remote I/O error";
    case EDQUOT: return "Disk quota exceeded";
    case ENOMEDIUM: return "No medium found";
    case EMEDIUMTYPE: return "Wrong medium type";
    case ECANCELED: return "Operation canceled";
    case ENOKEY: return "Required key not available";
    case EKEYEXPIRED: return "Key has expired";
    case EKEYREVOKED: return "Key has been revoked";
    case EKEYREJECTED: return "Key was rejected by service";
    case EOWNERDEAD: return "Owner died";
    case ENOTRECOVERABLE: return "State not recoverable";
    case ERFKILL: return "Operation not possible due to RF-kill";
    case EHWPOISON: return "Memory page has hardware error";
    // Reached by negative numbers, by numbers past the table and by gaps inside it, such as 41,
    // which the test expects as "Unknown error 41".
    default: return nullptr;
  }
}

}  // namespace

// Must not get its words from strerror: in the static build strerror is defined below in terms of
// this function, and the two would call each other without end.
std::string ErrnoWords(int err) {
  if (const char* words = Known(err)) return words;
  // The number is printed with its sign, so -1 gives "Unknown error -1".
  return "Unknown error " + std::to_string(err);
}

}  // namespace base

#if defined(CVL_LINKED_LIBRARIES) && !defined(__GLIBC__)
// In the static build the libraries linked in (libcurl, OpenSSL, libdbus)
// word the system's errors through the C library: these take the place of
// its strerror and strerror_r, so that their messages carry the same words
// as the distribution builds' do.
extern "C" char* strerror(int err) {
  // The caller gets a bare pointer, so the text needs storage that outlives the call. A buffer per
  // thread keeps threads from overwriting each other's words, but the next strerror on the same
  // thread replaces them. The longest entry in the table has 49 characters, so 64 bytes hold it
  // with its terminator.
  thread_local char text[64];
  const std::string words = base::ErrnoWords(err);
  // strncpy adds no terminator when the source fills the whole count, so the copy leaves the last
  // byte free and the next line sets it. Words of more than 63 characters would be cut short, not
  // run past the buffer.
  std::strncpy(text, words.c_str(), sizeof text - 1);
  text[sizeof text - 1] = '\0';
  return text;
}

// The POSIX form: the words go into the caller's buffer and the result is a status, 0 or ERANGE. A
// number without an entry is not a failure here; it gets its "Unknown error" text and returns 0 if
// that fits.
extern "C" int strerror_r(int err, char* buf, size_t size) {
  const std::string words = base::ErrnoWords(err);
  // There is no room even for the terminator, so buf is left untouched. Going on would wrap size -
  // 1 round to the largest size_t and send memcpy far past both buffers.
  if (size == 0) return ERANGE;
  // Leaves one byte for the terminator. "Permission denied" has 17 characters: a size of 18 takes
  // all of it, 17 takes only 16, and 8 takes 7, leaving "Permiss".
  const size_t n = words.size() < size ? words.size() : size - 1;
  std::memcpy(buf, words.data(), n);
  buf[n] = '\0';
  // Even when cut, the text is terminated and can be printed; ERANGE tells the caller that a
  // larger buffer would give more.
  return n == words.size() ? 0 : ERANGE;
}
#endif
