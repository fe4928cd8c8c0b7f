// A function called from the Tk event loop whenever a descriptor is readable: a Tcl file
// handler of the thread that created the interpreter. Tk thread only; the descriptor must
// outlive the watch, and the function must take what is waiting, or it is called again at
// once.
#pragma once

#include <functional>

namespace flyvane_v2::tk {

class Interp;

class FileWatch {
 public:
  FileWatch(Interp& interp, int fd, std::function<void()> on_readable);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // No further calls; allowed from inside the function itself.
  void stop();

 private:
  static void readable(void* data, int mask);
  int fd_;
  bool watching_ = true;
  std::function<void()> on_readable_;
};

}  // namespace flyvane_v2::tk
