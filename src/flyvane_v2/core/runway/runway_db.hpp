// The client's runway database: directed runway centerlines keyed by (ICAO code,
// designator), read from a runway CSV file. The loader raises nothing for a bad source:
// every attempt is a RunwayDbLoadResult with its error, warnings and messages. No state is
// kept between calls; every call reads its files again, on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/runway/runway_geometry.hpp"

namespace flyvane_v2::core {

// (ICAO code, designator), both trimmed and in upper case.
using RunwayKey = std::pair<std::string, std::string>;

struct AirportReference {
  std::string icao;
  double lat_deg = 0.0;
  double lon_deg = 0.0;
  std::string source;
  std::int64_t point_count = 0;
  std::optional<std::string> name{};

  // {"icao", "name", "lat_deg", "lon_deg", "source", "point_count"} ("name" second).
  [[nodiscard]] Json to_dict() const;
};

struct RunwayDatabase {
  std::string source_type;
  std::optional<std::string> source_path;
  Json metadata = Json::object();

  // One directed runway per key; storing under a key already present keeps its place.
  void put(const RunwayKey& key, RunwayCenterlineGeometry geometry);
  [[nodiscard]] bool contains(const RunwayKey& key) const { return index_.count(key) != 0; }
  [[nodiscard]] std::int64_t runway_count() const { return static_cast<std::int64_t>(entries_.size()); }
  [[nodiscard]] const std::vector<std::pair<RunwayKey, RunwayCenterlineGeometry>>& entries() const { return entries_; }

  // The entry under the trimmed, upper-cased arguments (no leading zero or suffix
  // inferred: 9L is not 09L); null for an empty part or a miss.
  [[nodiscard]] const RunwayCenterlineGeometry* get_geometry(std::string_view icao, std::string_view runway_ident) const;
  // The mean of the airport's runway end points (each directed entry's two ends). Where the
  // longitudes span more than 180 degrees the mean is taken over differences from the first
  // point, wrapped the short way, so an airport on the antimeridian stays there.
  [[nodiscard]] std::optional<AirportReference> get_airport_reference(std::string_view icao) const;
  // {"source_type", "source_path", "runway_count", "metadata"}; the entries are not written.
  [[nodiscard]] Json to_dict() const;

 private:
  std::vector<std::pair<RunwayKey, RunwayCenterlineGeometry>> entries_;
  std::map<RunwayKey, std::size_t> index_;
};

struct RunwayDbLoadResult {
  std::string source_type;
  bool success = false;
  std::int64_t runway_count = 0;
  std::optional<std::string> source_path{};
  std::optional<std::string> requested_source_path{};
  bool fallback_used = false;
  std::optional<std::string> error{};
  std::vector<std::string> warnings{};
  std::vector<std::string> messages{};
  Json metadata = Json::object();
  std::optional<RunwayDatabase> database{};

  // The eleven keys in field order, "database" as its four-key map or null.
  [[nodiscard]] Json to_dict() const;
};

// Reads the runway CSV: the primary file, the sample file when the primary fails, or an
// override file. Two row shapes ("runway": one direction per row; "pair": both directions).
class RunwayDbLoader {
 public:
  // Empty paths take the defaults: runways.csv and runways.sample.csv in the package's
  // data folder.
  explicit RunwayDbLoader(std::filesystem::path bundled_csv_path = {},
                          std::filesystem::path bundled_sample_csv_path = {});

  [[nodiscard]] const std::filesystem::path& bundled_csv_path() const { return bundled_csv_path_; }
  [[nodiscard]] const std::filesystem::path& bundled_sample_csv_path() const { return bundled_sample_csv_path_; }

  [[nodiscard]] RunwayDbLoadResult load_bundled() const;
  // A leading "~" is expanded; nothing else is resolved.
  [[nodiscard]] RunwayDbLoadResult load_from_path(const std::string& source_path) const;
  // No override: load_bundled. Otherwise the override, falling back to the installation
  // files (fallback_used). Empty text is an override path like any other.
  [[nodiscard]] RunwayDbLoadResult bootstrap(const std::optional<std::string>& override_path = std::nullopt) const;

  // One file read as `source_type`.
  [[nodiscard]] static RunwayDbLoadResult load_csv(const std::filesystem::path& path, const std::string& source_type,
                                                   const std::optional<std::string>& requested_source_path = std::nullopt);

 private:
  std::filesystem::path bundled_csv_path_;
  std::filesystem::path bundled_sample_csv_path_;
};

}  // namespace flyvane_v2::core
