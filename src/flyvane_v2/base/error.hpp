// One error record for the failures whose texts the system shows or logs. The kind
// names are the system's own texts ("FileNotFoundError", "ValueError", ...).
#pragma once

#include <string>

namespace flyvane_v2 {

struct Error {
  std::string kind_name;  // "OSError", "FileNotFoundError", "PermissionError", "ValueError", ...
  std::string message;    // str(exc), e.g. "[Errno 2] No such file or directory: '/x'"

  // "<kind_name>: <message>" as a traceback's last line shows it.
  [[nodiscard]] std::string describe() const;
};

// errno -> the OSError subclass name Python uses for it (ENOENT -> "FileNotFoundError",
// EACCES/EPERM -> "PermissionError", EEXIST -> "FileExistsError", EISDIR -> "IsADirectoryError",
// ENOTDIR -> "NotADirectoryError", ELOOP etc. -> "OSError", ...).
[[nodiscard]] const char* errno_kind_name(int err);

// The OSError of a failed call on a path: message "[Errno N] <strerror>: '<path>'".
[[nodiscard]] Error os_error(int err, const std::string& path);
[[nodiscard]] Error os_error(int err);

}  // namespace flyvane_v2
