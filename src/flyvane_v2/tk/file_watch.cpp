/*
 * Ties a descriptor's readability to a callback through Tcl's file handler, from construction
 * until stop or destruction.
 */
#include "flyvane_v2/tk/file_watch.hpp"

#include <tcl.h>

#include <utility>

namespace flyvane_v2::tk {

FileWatch::FileWatch(Interp& /*interp*/, int fd, std::function<void()> on_readable)
    : fd_(fd), on_readable_(std::move(on_readable)) {
  Tcl_CreateFileHandler(fd_, TCL_READABLE, &FileWatch::readable, this);
}

FileWatch::~FileWatch() { stop(); }

void FileWatch::stop() {
  if (!watching_) return;
  // Clearing the flag makes a second stop, such as the destructor's, leave alone any handler since
  // registered for that descriptor number.
  watching_ = false;
  Tcl_DeleteFileHandler(fd_);
}

void FileWatch::readable(void* data, int /*mask*/) {
  auto* watch = static_cast<FileWatch*>(data);
  try {
    watch->on_readable_();
  } catch (...) {
    // Nothing may unwind through Tcl's C frames.
  }
}

}  // namespace flyvane_v2::tk
