#include "flyvane_v2/core/listeners/msfs_udp_listener_values.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "flyvane_v2/adapters/overlay_blocks.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership_detail.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"

namespace flyvane_v2::core::msfs_udp_listener_values {

namespace ownership = msfs_connector_ownership_detail;
using adapters::overlay_blocks::find_entry;

std::string text_form(const Json* value) { return ownership::text(value, std::numeric_limits<std::size_t>::max()); }

std::string normalize_bind_host(const Json& value) {
  std::string host = text_form(&value);
  return host.empty() ? std::string(DEFAULT_MSFS_UDP_BIND_HOST) : host;
}

std::int64_t normalize_port(const Json& value) {
  const auto port = ownership::nonnegative_int(&value);
  return port && *port <= 65535 ? *port : DEFAULT_MSFS_UDP_PORT;
}

std::string normalize_profile_name(const Json& value) {
  std::string name = text::to_lower(text_form(&value));
  return name.empty() ? std::string("default") : name;
}

std::string fmt(std::optional<double> value) {
  if (!value) return "n/a";
  if (std::isnan(*value)) return "nan";
  if (std::isinf(*value)) return *value > 0 ? "inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", *value);
  return buf;
}

std::optional<std::int64_t> payload_nonnegative_int(const Json& payload, std::string_view key) {
  return ownership::nonnegative_int(find_entry(payload, key));
}

std::optional<std::string> payload_connector_instance_id(const Json& payload) {
  std::string top = ownership::text(find_entry(payload, "connector_instance_id"), ownership::MAX_ID_TEXT);
  if (!top.empty()) return top;
  const Json* block = find_entry(payload, "connector_identity");
  if (block == nullptr || !block->is_object()) return std::nullopt;
  std::string nested = ownership::text(find_entry(*block, "connector_instance_id"), ownership::MAX_ID_TEXT);
  if (nested.empty()) return std::nullopt;
  return nested;
}

std::optional<double> payload_float(const Json& payload, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto value = json_readers::finite(find_entry(payload, key), json_readers::kNumbersBooleansOrPythonText)) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<bool> payload_optional_bool(const Json& payload, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json* value = find_entry(payload, key);
    if (value == nullptr || value->is_null()) continue;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) {
      const double number = value->get<double>();
      return std::isnan(number) || number != 0.0;
    }
    const std::string word = text::to_lower(text_form(value));
    for (const char* yes : {"active", "true", "1", "on", "yes", "paused"}) {
      if (word == yes) return true;
    }
    for (const char* no : {"off", "0", "no", "false", "inactive", "running"}) {
      if (word == no) return false;
    }
  }
  return std::nullopt;
}

}  // namespace flyvane_v2::core::msfs_udp_listener_values
