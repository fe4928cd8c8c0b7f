// A FIFO in a file's place, and a thread that feeds `content` to the first reader that opens
// it. A reader that wrongly opens the FIFO gets the content and ends (the test then sees that
// content) instead of hanging the test; a reader that refuses it never opens it, and the
// feeder stops when this object goes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace flyvane_v2::test {

class FifoFeeder {
 public:
  FifoFeeder(const std::filesystem::path& path, std::string content) : path_(path), content_(std::move(content)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed for " + path_.string());
    feeder_ = std::jthread([this](const std::stop_token& stop) {
      while (!stop.stop_requested()) {
        // No reader yet: ENXIO, tried again.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
          std::this_thread::yield();
          continue;
        }
        opened_ = true;
        (void)::write(fd, content_.data(), content_.size());
        ::close(fd);
        return;
      }
    });
  }
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;
  ~FifoFeeder() {
    feeder_.request_stop();
    feeder_.join();
  }

  // Whether a reader opened the FIFO so far.
  [[nodiscard]] bool opened() const { return opened_.load(); }

 private:
  std::filesystem::path path_;
  std::string content_;
  std::atomic<bool> opened_{false};
  std::jthread feeder_;
};

}  // namespace flyvane_v2::test
