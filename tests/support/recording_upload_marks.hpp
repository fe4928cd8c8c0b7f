// An upload's send-block marks and log lines, recorded as text for the upload tests to
// compare.
#pragma once

#include <string>
#include <vector>

#include "flyvane_v2/launcher/outbound/upload_window_port.hpp"

namespace flyvane_v2::test {

struct RecordingUploadMarks {
  std::vector<std::string> marks;
  std::vector<std::string> lines;

  // The marks an upload's context is built with; they record here while this lives.
  launcher::UploadRejectionMarks recorder() {
    return launcher::UploadRejectionMarks{
        .mark_api_key_invalid =
            [this](std::string_view endpoint, std::optional<std::int64_t> status,
                   const std::optional<std::string>& detail) {
              marks.push_back("api_key " + std::string(endpoint) + " " + (status ? std::to_string(*status) : "-") +
                              " " + detail.value_or("-"));
            },
        .mark_backend_session_invalid =
            [this](std::string_view endpoint, std::optional<std::int64_t> status,
                   const std::optional<std::string>& session, const std::optional<std::string>& flight) {
              marks.push_back("session " + std::string(endpoint) + " " + (status ? std::to_string(*status) : "-") +
                              " " + session.value_or("-") + " " + flight.value_or("-"));
            },
        .append_log = [this](const std::string& line) { lines.push_back(line); }};
  }
};

}  // namespace flyvane_v2::test
