// Probe captures written by hand for the analysis tools: a small candidate catalogue, event
// lines in the probe's compact form, and part files in a temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe_catalog.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::tools::capture_test {

inline const std::vector<core::nav_fma_probe::ProbeCandidate>& small_catalogue() {
  static const std::vector<core::nav_fma_probe::ProbeCandidate> rows = [] {
    std::vector<core::nav_fma_probe::ProbeCandidate> out(3);
    out[0].candidate_id = "cand_a";
    out[0].dataref = "sim/a";
    out[1].candidate_id = "cand_b";
    out[1].dataref = "sim/b";
    out[2].candidate_id = "cand_c";
    out[2].dataref = "sim/c";
    return out;
  }();
  return rows;
}

inline constexpr std::int64_t S = 1000000000;  // one second in nanoseconds

// One probe event of session "s1", scope "scope", with `fields` over the defaults.
inline Json event(std::string type, std::int64_t ns, std::initializer_list<std::pair<const char*, Json>> fields = {}) {
  Json e = Json::object();
  e["event_type"] = std::move(type);
  e["monotonic_ns"] = ns;
  e["probe_session_id"] = "s1";
  e["retention_scope_id"] = "scope";
  for (const auto& [key, value] : fields) {
    if (value.is_discarded()) {
      e.erase(key);
    } else {
      e[key] = value;
    }
  }
  return e;
}

// A value event of a catalogued candidate ("cand_a" is "sim/a").
inline Json value(std::string type, std::int64_t ns, const std::string& candidate, Json raw,
                  std::initializer_list<std::pair<const char*, Json>> fields = {}) {
  Json e = event(std::move(type), ns, fields);
  e["candidate_id"] = candidate;
  if (!e.contains("dataref")) e["dataref"] = "sim/" + candidate.substr(candidate.size() - 1);
  e["raw_value"] = std::move(raw);
  return e;
}

inline std::string lines(const std::vector<Json>& events) {
  std::string out;
  for (const Json& e : events) out += pyjson::dumps_compact(e, false) + "\n";
  return out;
}

inline std::filesystem::path write_part(const std::filesystem::path& dir, const std::string& name,
                                        const std::string& bytes) {
  test::write_file(dir / name, bytes);
  return dir / name;
}

}  // namespace flyvane_v2::tools::capture_test
