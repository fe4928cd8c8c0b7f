// The sensor-audit source catalog: which simulator sources an opt-in audit may observe,
// at what rate and with what numeric filtering, and what is known about each. Evidence
// inventory only: holding a catalog grants no adapter, profile or rule any authority.
//
// Records and catalogs are immutable values, shared between threads without locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {
struct SensorAuditSubscriptionView;
}

namespace flyvane_v2::audit {

inline constexpr std::string_view CATALOG_SCHEMA = "flyvane_v2.sensor_audit_catalog.v1";
inline constexpr std::size_t MAX_SOURCE_LENGTH = 400;
inline constexpr double MAX_REQUESTED_HZ = 10.0;
inline constexpr std::size_t MAX_REVISION_LENGTH = 64;

// The catalog file beside the audit package of the installation: fixed once per process.
[[nodiscard]] const std::filesystem::path& CATALOG_PATH();

// Every failure of reading, converting or validating a catalog. `error().kind_name` is the
// kind a caller reports ("CatalogValidationError", "ValueError", "TypeError",
// "OverflowError", "FileNotFoundError", "UnicodeDecodeError", "JSONDecodeError", ...);
// `value_error()` tells the kinds a caller may handle together with file-system errors
// (validation, bad numeric text, undecodable text, bad JSON) from the others.
class CatalogError : public std::runtime_error {
 public:
  CatalogError(Error error, bool value_error, bool os_error = false);
  [[nodiscard]] const Error& error() const noexcept { return error_; }
  [[nodiscard]] bool value_error() const noexcept { return value_error_; }
  [[nodiscard]] bool os_error() const noexcept { return os_error_; }

 private:
  Error error_;
  bool value_error_;
  bool os_error_;
};

// Unsafe or structurally ambiguous catalog evidence; what() is the rule's message.
class CatalogValidationError : public CatalogError {
 public:
  explicit CatalogValidationError(std::string message);
};

struct SensorAuditSource {
  std::string id;
  std::string simulator;
  std::string declared_profile;
  std::optional<std::string> canonical_candidate;
  std::string source;
  std::string source_type;
  bool read_only;
  std::string value_type;
  std::optional<std::string> units;
  std::optional<std::int64_t> array_index;
  std::string poll_group;
  double requested_hz;
  double change_epsilon;
  std::optional<double> quantize;
  std::string status;
  std::string authority;
  std::string semantics_status;
  std::string ownership_status;
  std::string evidence;
  std::string version_scope;
  std::string notes;
  bool transport_supported;
  std::optional<std::string> transport_key;

  // One catalog entry converted field by field; checks nothing. Throws CatalogError
  // ("ValueError", "TypeError" or "OverflowError") when a numeric field does not convert.
  [[nodiscard]] static SensorAuditSource from_mapping(const Json& raw);
  // The listener payload key carrying this source's value.
  [[nodiscard]] const std::string& effective_transport_key() const noexcept {
    return transport_key && !transport_key->empty() ? *transport_key : source;
  }
  // The 23 fields in declaration order, absent ones as null.
  [[nodiscard]] Json to_mapping() const;

  bool operator==(const SensorAuditSource&) const = default;
};

// (simulator, declared_profile, source, array_index): what two entries may not share.
using SourceExactKey =
    std::tuple<std::string, std::string, std::string, std::optional<std::int64_t>>;
[[nodiscard]] SourceExactKey exact_key(const SensorAuditSource& source);

struct SensorAuditCatalog {
  std::string schema;
  std::string revision;
  std::string sha256;
  std::vector<SensorAuditSource> sources;

  // The sources of one simulator (trimmed, lower-cased), catalog order; commands only
  // when asked for. Empty for an absent or empty simulator.
  [[nodiscard]] std::vector<SensorAuditSource> for_simulator(std::optional<std::string_view> simulator,
                                                             bool include_commands = false) const;

  bool operator==(const SensorAuditCatalog&) const = default;
};

// Reads, parses and validates a catalog file (default CATALOG_PATH()). Throws CatalogError.
[[nodiscard]] SensorAuditCatalog load_sensor_audit_catalog(const std::filesystem::path& path = CATALOG_PATH());
// Validates a parsed document. Throws CatalogValidationError or a conversion CatalogError.
[[nodiscard]] SensorAuditCatalog validate_catalog_payload(const Json& payload);

[[nodiscard]] std::set<std::string> catalog_source_names(const SensorAuditCatalog& catalog,
                                                         std::optional<std::string_view> simulator);
// The exact keys that occur more than once, each once.
[[nodiscard]] std::set<SourceExactKey> duplicate_sources(std::span<const SensorAuditSource> sources);

// The listener's view of a catalog: every source, same order, the fields it subscribes by.
[[nodiscard]] core::SensorAuditSubscriptionView subscription_view(const SensorAuditCatalog& catalog);

namespace detail {
// Sorted keys, no white space, ASCII only, NaN/Infinity as words, one final line feed:
// the bytes the catalog digest is taken over.
[[nodiscard]] std::string canonical_bytes(const Json& payload);
}  // namespace detail

}  // namespace flyvane_v2::audit
