#include "flyvane_v2/base/error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/utf8.hpp"

namespace flyvane_v2 {
namespace {

void append_hex(std::string& out, const char* prefix, unsigned value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, width, value);
  out += buf;
}

// repr() of a path string as Python prints it in an OSError. Bytes that are not UTF-8
// appear as the lone surrogates the file-system decoder makes of them ('\udcff').
[[nodiscard]] std::string py_repr_path(const std::string& path) {
  const bool has_single = path.find('\'') != std::string::npos;
  const bool has_double = path.find('"') != std::string::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  std::size_t i = 0;
  while (i < path.size()) {
    const auto b = static_cast<unsigned char>(path[i]);
    if (b >= 0x80) {
      const utf8::Step step = utf8::decode(path, i);
      if (step.ok()) {
        const char32_t cp = step.code_point;
        if (text::is_py_printable(cp)) {
          out.append(path, i, step.length);
        } else if (cp < 0x100) {
          append_hex(out, "\\x", static_cast<unsigned>(cp), 2);
        } else if (cp < 0x10000) {
          append_hex(out, "\\u", static_cast<unsigned>(cp), 4);
        } else {
          append_hex(out, "\\U", static_cast<unsigned>(cp), 8);
        }
        i += step.length;
      } else {
        append_hex(out, "\\udc", b, 2);
        ++i;
      }
      continue;
    }
    const char c = static_cast<char>(b);
    if (c == quote || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (b < 0x20 || b == 0x7F) {
      append_hex(out, "\\x", b, 2);
    } else {
      out += c;
    }
    ++i;
  }
  out += quote;
  return out;
}

[[nodiscard]] std::string errno_message(int err) {
  char buf[256];
  // GNU strerror_r: thread-safe, may return a static string instead of filling buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return msg != nullptr ? std::string(msg) : std::string("Unknown error ") + std::to_string(err);
}

}  // namespace

std::string Error::describe() const {
  if (message.empty()) return kind_name;
  return kind_name + ": " + message;
}

const char* errno_kind_name(int err) {
  switch (err) {
    case ENOENT:
      return "FileNotFoundError";
    case EEXIST:
      return "FileExistsError";
    case EACCES:
    case EPERM:
      return "PermissionError";
    case EISDIR:
      return "IsADirectoryError";
    case ENOTDIR:
      return "NotADirectoryError";
    case EINTR:
      return "InterruptedError";
    case ETIMEDOUT:
      return "TimeoutError";
    case ECONNREFUSED:
      return "ConnectionRefusedError";
    case ECONNRESET:
      return "ConnectionResetError";
    case ECONNABORTED:
      return "ConnectionAbortedError";
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EALREADY:
    case EINPROGRESS:
      return "BlockingIOError";
    case ECHILD:
      return "ChildProcessError";
    case ESRCH:
      return "ProcessLookupError";
    case EPIPE:
    case ESHUTDOWN:
      return "BrokenPipeError";
    default:
      return "OSError";
  }
}

Error os_error(int err, const std::string& path) {
  return Error{errno_kind_name(err), "[Errno " + std::to_string(err) + "] " + errno_message(err) + ": " +
                                         py_repr_path(path)};
}

Error os_error(int err) {
  return Error{errno_kind_name(err), "[Errno " + std::to_string(err) + "] " + errno_message(err)};
}

}  // namespace flyvane_v2
