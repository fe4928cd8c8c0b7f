// A read-only resolver of one airport's land runways as the local X-Plane installation
// defines them: the apt.dat of the first enabled scenery pack (scenery_packs.ini order, then
// the Global Airports fallback) that holds the airport. Nothing that leaves here names a
// place on the machine: the result carries digests, the runway rows and a few derived
// values, never a path, a pack name or file contents. Stateless; any thread (the runway
// geometry collector's worker calls it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view XPLANE_FINGERPRINT_VERSION = "xplane_effective_apt_runway_geometry_fingerprint_v1";
inline constexpr std::size_t XPLANE_MAX_PACKS = 2048;
inline constexpr std::size_t XPLANE_MAX_RUNWAYS = 64;
inline constexpr std::size_t XPLANE_MAX_ROOT_CANDIDATES = 16;
// Lines of one apt.dat examined at most; an airport further down a file is not found there.
inline constexpr std::int64_t XPLANE_MAX_APT_LINES = 3000000;

// The installation folder: FLYVANE_V2_XPLANE_ROOT first, then the lines of
// x-plane_install_12.txt and x-plane_install_11.txt, read from LOCALAPPDATA when that is set
// and not empty, else from ~/.x-plane (where X-Plane for Linux writes them). The first of at
// most 16 candidates that resolves (tilde expanded, links followed) to a folder holding a
// "Custom Scenery" directory; nullopt when none does. Nothing is cached.
[[nodiscard]] std::optional<std::filesystem::path> discover_xplane_root();

// The available record (17 keys) or the unavailable record (12 keys, "limitation_reason"
// one of "invalid_icao", "xplane_root_unavailable", "runway_record_limit",
// "airport_not_found"); never throws for what it finds on disk. `clock` times
// "resolver_elapsed_ms".
[[nodiscard]] Json resolve_effective_airport(const std::filesystem::path& root, const Json& icao,
                                             const iso_time::MonotonicClock& clock = iso_time::monotonic_seconds);

namespace xplane_apt {

// One entry of the effective pack order.
struct Pack {
  std::int64_t priority = 0;
  bool enabled = true;
  std::string relative_value;  // forward slashes, none at either end; or "GLOBAL_AIRPORTS_FALLBACK"
  std::filesystem::path directory;
  std::optional<std::filesystem::path> apt_dat;
  std::string source_class;  // "global_airports" or "custom_apt_dat"
};

struct AirportRead {
  Json runways = Json::array();  // runway records (13 keys) in file order
  std::string version = "unknown";
  std::vector<std::string> bounded_lines;
};

// scenery_packs.ini entries (its first 4096 lines; entries that are absolute, carry a drive
// letter or a ".." component skipped), then the Global Airports fallbacks not listed already.
[[nodiscard]] std::vector<Pack> load_packs(const std::filesystem::path& root);
[[nodiscard]] std::optional<std::filesystem::path> apt_candidate(const std::filesystem::path& directory);
// The airport's header and land runway rows within the first 3,000,000 lines; nullopt when
// the file cannot be read or does not hold the airport. `icao` is compared exactly.
[[nodiscard]] std::optional<AirportRead> read_airport(const std::filesystem::path& path, std::string_view icao);
// A row 100 of at least 26 tokens as its runway record; nullopt when any value fails.
[[nodiscard]] std::optional<Json> parse_row_100(const std::vector<std::string>& parts, std::int64_t line_no);
// Trimmed, upper case, A-Z and 0-9 only, 3 to 8 characters; "" otherwise.
[[nodiscard]] std::string safe_icao(const Json& value);
[[nodiscard]] Json failure(std::string_view reason, double started, const iso_time::MonotonicClock& clock,
                           std::string_view arrival_icao = {}, std::int64_t files_inspected = 0);

}  // namespace xplane_apt

}  // namespace flyvane_v2::core
