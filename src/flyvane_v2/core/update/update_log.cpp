#include "flyvane_v2/core/update/update_log.hpp"

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/update/update_state.hpp"

namespace flyvane_v2::core {

Result<std::filesystem::path> append_update_log(const std::filesystem::path& config_dir,
                                                std::optional<std::string_view> event,
                                                std::optional<std::string_view> message, const Json* extra) {
  const std::filesystem::path path = update_log_path(config_dir);
  if (auto error = atomic_file::ensure_directory(path.parent_path())) return *error;
  std::string event_text = event ? text::strip(*event) : std::string();
  if (event_text.empty()) event_text = "update_event";
  Json line = Json::object();
  line["ts"] = iso_time::format_utc(iso_time::now_utc(), "%Y-%m-%dT%H:%M:%SZ");
  line["event"] = std::move(event_text);
  line["message"] = message ? text::strip(*message) : std::string();
  line["extra"] = (extra != nullptr && extra->is_object()) ? *extra : Json::object();
  BoundedLogResult written = append_text_line(path, pyjson::dumps(line), UPDATE_LOG_POLICY);
  if (!written.ok()) return *written.error;
  return written.path;
}

}  // namespace flyvane_v2::core
