#include "flyvane_v2/core/session/finish_payload_sanitizing.hpp"

#include <cstddef>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/diagnostics/redaction.hpp"

namespace flyvane_v2::core {

namespace {

// The last `n` code points of valid UTF-8 text.
std::string last_code_points(const std::string& s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = s.size(); i > 0; --i) {
    const auto byte = static_cast<unsigned char>(s[i - 1]);
    if ((byte & 0xC0) != 0x80 && ++count == n) return s.substr(i - 1);
  }
  return s;
}

void sanitize_metadata_member(Json& holder) {
  const auto it = holder.find("metadata");
  if (it != holder.end() && it->is_object()) *it = sanitize_finish_metadata(std::move(*it));
}

// Whether strip() leaves anything of the line.
bool has_text(std::string_view line) {
  return !line.empty() && (text::ends_unstrippable(line) || !text::strip(line).empty());
}

}  // namespace

std::vector<std::string> bounded_log_lines(std::string_view content, const LogLineLimits& limits) {
  std::vector<std::string> lines;
  if (content.empty()) return lines;
  std::string valid;
  if (!text::is_valid_utf8(content)) {
    valid = text::sanitize_utf8(content);
    content = valid;
  }
  // The lines are chosen as views and only those kept are made: a finish reads the log
  // panel's whole text to keep its last few hundred lines.
  std::vector<std::string_view> chosen = text::split_lines(content);
  std::erase_if(chosen, [](std::string_view line) { return !has_text(line); });
  std::size_t first = 0;
  if (limits.max_lines > 0 && chosen.size() > static_cast<std::size_t>(limits.max_lines)) {
    first = chosen.size() - static_cast<std::size_t>(limits.max_lines);
  }
  lines.reserve(chosen.size() - first);
  for (std::size_t i = first; i < chosen.size(); ++i) {
    std::string line = text::rstrip(chosen[i]);
    if (limits.max_line_chars > 0) line = text::truncate_code_points(line, static_cast<std::size_t>(limits.max_line_chars));
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string bounded_log_text(std::string_view content, const LogLineLimits& limits, int max_total_chars) {
  const std::string joined = text::join(bounded_log_lines(content, limits), "\n");
  if (max_total_chars <= 0) return joined;
  return last_code_points(joined, static_cast<std::size_t>(max_total_chars));
}

std::string bounded_finish_technical_log(std::string_view content) {
  return bounded_log_text(content,
                          LogLineLimits{.max_lines = FINISH_TECHNICAL_LOG_MAX_LINES,
                                        .max_line_chars = FINISH_TECHNICAL_LOG_MAX_LINE_CHARS},
                          FINISH_TECHNICAL_LOG_MAX_TOTAL_CHARS);
}

Json sanitize_finish_metadata(const Json& metadata) {
  return sanitize_finish_metadata(metadata.is_object() ? Json(metadata) : Json::object());
}

Json sanitize_finish_metadata(Json&& metadata) {
  Json out = metadata.is_object() ? std::move(metadata) : Json::object();
  const auto it = out.find("technical_log");
  if (it == out.end() || it->is_null()) return out;
  // The member is replaced below: its text is taken, not copied (the log panel's whole text
  // after a long flight).
  std::string text = it->is_string() ? std::move(it->get_ref<std::string&>()) : pyfloat::py_str(*it);
  const auto original_chars = static_cast<std::int64_t>(text::code_point_count(text));
  // Masked before bounding: the log is sent and kept on disk, and a cut must never leave
  // half a secret that the masking would no longer recognise.
  const bool masked = diagnostics::redact_text_in_place(text);
  std::string bounded = bounded_finish_technical_log(text);
  // A masked text is another text than the one given.
  const bool changed = masked || bounded != text;
  *it = std::move(bounded);
  if (changed) {
    out["technical_log_truncated"] = true;
    out["technical_log_original_chars"] = original_chars;
    out["technical_log_tail_lines"] = FINISH_TECHNICAL_LOG_MAX_LINES;
  }
  return out;
}

Json sanitize_finish_payload_mapping(const Json& payload) { return sanitize_finish_payload_mapping(Json(payload)); }

Json sanitize_finish_payload_mapping(Json&& payload) {
  Json copy = std::move(payload);
  if (!copy.is_object()) return copy;
  sanitize_metadata_member(copy);
  const auto nested = copy.find("payload");
  if (nested != copy.end() && nested->is_object()) sanitize_metadata_member(*nested);
  return copy;
}

}  // namespace flyvane_v2::core
