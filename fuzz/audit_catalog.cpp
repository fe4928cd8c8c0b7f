// The sensor-audit source catalog as a file on disk: any bytes. Reading it either gives a
// catalog or throws CatalogError with its kind (never another exception); a catalog it
// gives has unique ids and exact keys, every rate within the audit's bound, every source
// text within its length, a revision within its bound and a digest, and reads the same from
// the file as from the parsed document. Its per-simulator views and the listener's view
// come from it without failing.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "broken_invariant.hpp"
#include "flyvane_v2/audit/catalog.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;

using fuzz::fail;

const fs::path& folder() { return fuzz::run_folder("flyvane_fuzz_audit_catalog"); }

// The catalog read from the file, nullopt when refused with a CatalogError.
std::optional<audit::SensorAuditCatalog> load(const fs::path& path) {
  try {
    return audit::load_sensor_audit_catalog(path);
  } catch (const audit::CatalogError& error) {
    if (error.error().kind_name.empty()) fail("a refusal without its kind", error.what());
    return std::nullopt;
  } catch (const std::exception& error) {
    fail("the reader threw what is no CatalogError", error.what());
  }
}

void check(const audit::SensorAuditCatalog& catalog) {
  if (catalog.schema != audit::CATALOG_SCHEMA) fail("another schema accepted", catalog.schema);
  if (text::strip(catalog.revision).empty() || text::code_point_count(catalog.revision) > audit::MAX_REVISION_LENGTH) {
    fail("a revision out of bounds", catalog.revision);
  }
  if (catalog.sha256.size() != 64) fail("no digest", catalog.sha256);
  if (catalog.sources.empty()) fail("a catalog without sources", catalog.revision);
  std::set<std::string> ids;
  for (const audit::SensorAuditSource& source : catalog.sources) {
    if (!ids.insert(source.id).second) fail("a repeated id", source.id);
    if (!(source.requested_hz >= 0.0 && source.requested_hz <= audit::MAX_REQUESTED_HZ)) fail("an unsafe rate", source.id);
    if (source.source.empty() || text::code_point_count(source.source) > audit::MAX_SOURCE_LENGTH) {
      fail("a source text out of bounds", source.id);
    }
    if (source.effective_transport_key().empty()) fail("no payload key", source.id);
  }
  if (!audit::duplicate_sources(catalog.sources).empty()) fail("repeated exact keys", catalog.revision);
  for (const std::string_view simulator : {"xplane", " MSFS ", ""}) {
    for (const bool commands : {false, true}) {
      for (const audit::SensorAuditSource& source : catalog.for_simulator(simulator, commands)) {
        if (!commands && source.source_type == "command") fail("a command in a view without them", source.id);
      }
    }
    (void)audit::catalog_source_names(catalog, simulator);
  }
  (void)audit::subscription_view(catalog);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path path = folder() / "sensor_audit_catalog.json";
  test::write_file(path, bytes);
  const std::optional<audit::SensorAuditCatalog> loaded = load(path);
  if (loaded) check(*loaded);

  // The parsed document through the validator alone: the same answer as the file's.
  pyjson::ParseResult parsed = pyjson::parse(bytes);
  if (!parsed.ok()) {
    if (loaded) fail("a file that is no JSON was read", std::string(bytes));
    return 0;
  }
  std::optional<audit::SensorAuditCatalog> validated;
  try {
    validated = audit::validate_catalog_payload(*parsed);
  } catch (const audit::CatalogError&) {
  } catch (const std::exception& error) {
    fail("the validator threw what is no CatalogError", error.what());
  }
  if (validated.has_value() != loaded.has_value() || (validated && *validated != *loaded)) {
    fail("the file and its parsed document read differently", std::string(bytes));
  }
  return 0;
}
