// An upload's window port whose send-block marks and log lines are recorded as text, for
// the upload tests to compare.
#pragma once

#include <string>
#include <vector>

#include "flyvane_v2/launcher/outbound/upload_window_port.hpp"

namespace flyvane_v2::test {

template <class Port>
struct RecordingUploadMarks : Port {
  std::vector<std::string> marks;
  std::vector<std::string> lines;

  void mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> status,
                            const std::optional<std::string>& detail) override {
    marks.push_back("api_key " + std::string(endpoint) + " " + (status ? std::to_string(*status) : "-") + " " +
                    detail.value_or("-"));
  }
  void mark_backend_session_invalid(std::string_view endpoint, std::optional<std::int64_t> status,
                                    const std::optional<std::string>& session,
                                    const std::optional<std::string>& flight) override {
    marks.push_back("session " + std::string(endpoint) + " " + (status ? std::to_string(*status) : "-") + " " +
                    session.value_or("-") + " " + flight.value_or("-"));
  }
  void append_log(const std::string& line) override { lines.push_back(line); }
};

}  // namespace flyvane_v2::test
