// The sensor-audit spool root as an earlier run, another client version or a damaged disk
// left it: the input is a tree under the spool root (fuzz/file_tree.hpp) of session folders
// with session.json, chunks (kind "gz": the content as one gzip member), sidecars,
// acknowledgement files, finish records, links and FIFOs. Over it run what reads those
// files: the uploader's scan and each due item's upload up to the send (to an address the
// pilot's key never travels to, so nothing is sent), the local analysis of each folder and
// the comparison of the fingerprints it wrote, the chunk rotation and spool limit of one
// session, and both cleanups. Each throws only the errors it names, never an acknowledgement
// for what was not delivered, the analysis writes only its three files, the spool limit
// prunes only acknowledged chunks, the cleanups remove only whole folders they may, and
// nothing changes beside the spool root.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "broken_invariant.hpp"
#include "file_tree.hpp"
#include "flyvane_v2/audit/analyser.hpp"
#include "flyvane_v2/audit/rotation.hpp"
#include "flyvane_v2/audit/runtime_cleanup.hpp"
#include "flyvane_v2/audit/uploader.hpp"
#include "flyvane_v2/base/json.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;
using Snapshot = std::map<std::string, std::string>;

using fuzz::fail;

fuzz::TreeRun& run() {
  static fuzz::TreeRun tree_run("flyvane_fuzz_audit_spool", "spool");
  return tree_run;
}

std::optional<std::string> tree_bytes(std::string_view kind, std::string_view content) {
  if (kind == "gz") return audit::gzip_level6(content);
  return std::nullopt;
}

bool is_ack(const std::string& entry) {
  return entry.ends_with(".ack");
}

// The direct children of the spool root an entry lies in.
std::string top_of(const std::string& entry) { return entry.substr(0, entry.find('/')); }

std::vector<fs::path> session_folders(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_symlink(entry_ec) && it->is_directory(entry_ec)) out.push_back(it->path());
  }
  return out;
}

void scan_and_upload(const fs::path& root) {
  const Snapshot before = fuzz::folder_snapshot(root);
  // Plain http to an outside address: the worker refuses to send the key there.
  audit::SensorAuditUploadWorker worker({.spool_root = root, .server_url = "http://192.0.2.1",
                                         .api_key = "pilot-key", .user_agent = "flyvane-fuzz/1"});
  std::vector<audit::PendingItem> items;
  try {
    items = worker.pending();
  } catch (const fs::filesystem_error&) {
    return;  // a root that cannot be listed: the worker waits and scans again
  }
  for (const audit::PendingItem& item : items) {
    if (item.kind != "session" && item.kind != "chunk" && item.kind != "finish") fail("an item of no kind", item.kind);
    try {
      if (worker.upload(item.path, item.kind).ok) fail("an unsent upload reads as delivered", item.path.string());
    } catch (const std::exception&) {
      // A member missing from session.json or a sidecar: the worker loop records the error.
    }
  }
  for (const auto& [entry, value] : fuzz::folder_snapshot(root)) {
    if (!before.contains(entry) && is_ack(entry)) fail("an acknowledgement for what was not delivered", entry);
  }
}

void analyse(const fs::path& root) {
  std::vector<fs::path> fingerprints;
  for (const fs::path& session : session_folders(root)) {
    const Snapshot before = fuzz::folder_snapshot(session);
    try {
      (void)audit::analyse_session(session, true);
    } catch (const audit::AnalysisError& error) {
      if (error.kind().empty()) fail("an analysis failure without its kind", error.what());
    } catch (const std::exception& error) {
      fail("the analysis threw what is no AnalysisError", error.what());
    }
    for (const auto& [entry, value] : fuzz::folder_snapshot(session)) {
      if (entry == "analysis.json" || entry == "sensor_fingerprint.json" || entry == "analysis.md") continue;
      const auto was = before.find(entry);
      if (was == before.end() || was->second != value) fail("the analysis wrote another file", entry);
    }
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(session / "sensor_fingerprint.json", ec))) {
      fingerprints.push_back(session / "sensor_fingerprint.json");
    }
  }
  try {
    (void)audit::compare_fingerprints(fingerprints);
  } catch (const audit::AnalysisError&) {
  } catch (const std::exception& error) {
    fail("the comparison threw what is no AnalysisError", error.what());
  }
}

void rotate(const fs::path& root) {
  const std::vector<fs::path> sessions = session_folders(root);
  if (sessions.empty()) return;
  const Snapshot before = fuzz::folder_snapshot(root);
  audit::ChunkRotation rotation({root, sessions.front(), sessions.front().filename().string()}, {}, {}, 4096);
  try {
    rotation.started(0.0);
    rotation.rotate_if_needed(true, 1.0);
    rotation.enforce_spool_limit();
  } catch (const fs::filesystem_error&) {
  }
  const Snapshot after = fuzz::folder_snapshot(root);
  for (const auto& [entry, value] : before) {
    if (after.contains(entry) || !entry.ends_with(".gz")) continue;
    if (!before.contains(entry + ".ack")) fail("the spool limit pruned an unacknowledged chunk", entry);
  }
}

void clean(const fs::path& root) {
  const Snapshot before = fuzz::folder_snapshot(root);
  try {
    (void)audit::cleanup_acknowledged_sessions(root);
  } catch (const fs::filesystem_error&) {
  }
  const Snapshot cleaned = fuzz::folder_snapshot(root);
  for (const auto& [entry, value] : before) {
    const auto now = cleaned.find(entry);
    if (now != cleaned.end() && now->second == value) continue;
    // A link among the folders goes as a link; its target stays.
    const std::string top = top_of(entry);
    if (before.at(top).rfind("link:", 0) == 0 && !cleaned.contains(top)) continue;
    if (cleaned.contains(top) || !before.contains(top + "/.finish.ack")) fail("a cleanup removed what it may not", entry);
  }
  try {
    (void)audit::discard_unacknowledged_sessions(root);
  } catch (const fs::filesystem_error&) {
  }
  const Snapshot discarded = fuzz::folder_snapshot(root);
  for (const auto& [entry, value] : cleaned) {
    const auto now = discarded.find(entry);
    if (now != discarded.end() && now->second == value) continue;
    const std::string top = top_of(entry);
    const auto kind = cleaned.find(top);
    if (discarded.contains(top) || kind == cleaned.end() || kind->second != "other") {
      fail("the opt-out removed what is no whole session folder", entry);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)run();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& root = run().write(data, size, tree_bytes);
  scan_and_upload(root);
  analyse(root);
  rotate(root);
  clean(root);
  if (const std::string changed = run().outside_changed(); !changed.empty()) {
    fail("the folder beside was changed", changed);
  }
  return 0;
}
