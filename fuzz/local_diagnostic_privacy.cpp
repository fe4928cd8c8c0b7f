// The local diagnostic folders' calendar expiry and the reservation of a new flight's folder,
// over a passive_nav tree another client version, the pilot or a damaged disk left (see
// fuzz/file_tree.hpp): sessions with any summary, lock files, links, FIFOs and foreign
// entries. Expiry answers counters (expired never more than checked) or an error; the
// reservation either makes the new folder, tagged and within the three managed flights, or
// names why not. Neither deletes anything but a whole session folder whose summary named the
// policy, adds anything but lease files and the new folder, nor changes the folder beside.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "broken_invariant.hpp"
#include "file_tree.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/forensic/local_diagnostic_privacy.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;
namespace privacy = core::local_diagnostic_privacy;

constexpr double kNow = 1797703200.0;
constexpr std::string_view kNewSession = "fedcba9876543210fedcba98";

using fuzz::fail;

fuzz::TreeRun& run() {
  static fuzz::TreeRun tree_run("flyvane_fuzz_privacy", "config");
  return tree_run;
}

using Snapshot = std::map<std::string, std::string>;

// The session folder (a direct child of passive_nav) an entry of the tree lies in, "" for none.
std::string session_of(const std::string& entry) {
  const std::string prefix = std::string(privacy::ROOT_NAME) + "/";
  if (entry.rfind(prefix, 0) != 0) return "";
  const std::size_t end = entry.find('/', prefix.size());
  return entry.substr(0, end);
}

bool tagged(const Snapshot& before, const std::string& session) {
  const auto summary = before.find(session + "/" + std::string(privacy::SUMMARY));
  return summary != before.end() && summary->second.find(privacy::POLICY) != std::string::npos;
}

bool lease_file(const std::string& entry) {
  const std::string name = fs::path(entry).filename().string();
  return name == privacy::ALLOCATION_LOCK || name == privacy::SESSION_LOCK;
}

// What went is whole owned sessions; what came is lease files and `made` (when given).
void compare(const Snapshot& before, const Snapshot& after, const char* step, const std::string& made = "") {
  for (const auto& [entry, value] : before) {
    const auto now = after.find(entry);
    if (now != after.end() && now->second == value) continue;
    const std::string session = session_of(entry);
    if (session.empty() || !tagged(before, session) || after.contains(session)) {
      fail(step, "changed or removed: " + entry);
    }
  }
  for (const auto& [entry, value] : after) {
    if (before.contains(entry) || lease_file(entry) || entry == privacy::ROOT_NAME) continue;
    if (!made.empty() && (entry == made || entry.rfind(made + "/", 0) == 0)) continue;
    fail(step, "added: " + entry);
  }
}

bool session_name(const std::string& name) {
  return name.size() == 24 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Session folders under passive_nav whose summary is a readable tagged mapping with a
// finite expiry: the flights the reservation keeps to three.
std::size_t managed_sessions(const fs::path& root) {
  std::size_t count = 0;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, ec)) {
    std::error_code entry_ec;
    if (!session_name(entry.path().filename().string()) || entry.is_symlink(entry_ec) || !entry.is_directory(entry_ec)) {
      continue;
    }
    const fs::path summary = entry.path() / privacy::SUMMARY;
    if (fs::is_symlink(summary, entry_ec) || !fs::is_regular_file(summary, entry_ec)) continue;
    const auto snapshot = fuzz::folder_snapshot(entry.path());
    const auto text = snapshot.find(std::string(privacy::SUMMARY));
    if (text == snapshot.end() || text->second.size() > 5 + privacy::MAX_SUMMARY_BYTES) continue;
    pyjson::ParseResult parsed = pyjson::parse(std::string_view(text->second).substr(5));
    if (!parsed.ok() || !parsed->is_object() || member_or_null(*parsed, "privacy_policy") != privacy::POLICY) continue;
    const Json& expiry = member_or_null(*parsed, "local_raw_expires_epoch");
    if (expiry.is_number() && std::isfinite(expiry.get<double>())) ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)run();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& config = run().write(data, size);
  const fs::path root = config / privacy::ROOT_NAME;
  const Snapshot before = fuzz::folder_snapshot(config);

  const Result<privacy::MaintenanceCounters> counters = privacy::maintain(config, kNow);
  if (counters.ok()) {
    if (counters->expired > counters->checked || counters->checked < 0 || counters->skipped < 0) {
      fail("counters that do not add up", counters->to_dict().dump());
    }
  } else if (counters.error().kind_name.empty()) {
    fail("an expiry failure without its kind", counters.error().message);
  }
  const Snapshot expired = fuzz::folder_snapshot(config);
  compare(before, expired, "the expiry touched what it does not own");

  Result<std::unique_ptr<privacy::Lease>> allocation = privacy::allocation(root);
  if (allocation.ok()) {
    const fs::path session = root / kNewSession;
    const bool existed = fs::exists(fs::symlink_status(session));
    Result<std::unique_ptr<privacy::Lease>> reserved = privacy::reserve(root, session, kNow);
    if (reserved.ok()) {
      if (existed) fail("an existing folder was taken as new", session.string());
      if (managed_sessions(root) > privacy::MAX_MANAGED_SESSIONS) fail("more than three managed flights", "");
      (void)(*reserved)->close();
    } else if (reserved.error().kind_name.empty()) {
      fail("a reservation failure without its kind", reserved.error().message);
    }
    (void)(*allocation)->close();
    compare(expired, fuzz::folder_snapshot(config), "the reservation touched what it does not own",
            std::string(privacy::ROOT_NAME) + "/" + std::string(kNewSession));
  }
  if (const std::string changed = run().outside_changed(); !changed.empty()) {
    fail("the folder beside was changed", changed);
  }
  return 0;
}
