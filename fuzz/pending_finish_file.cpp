// pending_flight_finish.json, the finishes kept across a crash or a restart: the input is
// the file's bytes in a temporary configuration folder. Loading gives only mappings, and a
// file it cannot use is moved aside with one log line; what it loaded must survive being
// written and loaded again (as stored text: non-finite numbers are stored as null),
// clearing an event id must remove exactly the entries that carry it, and a finish queued
// again must keep its stored form.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const std::string& first, const std::string& second) {
  std::fprintf(stderr, "%s\n first:  %s\n second: %s\n", what, first.c_str(), second.c_str());
  std::abort();
}

const fs::path& config_folder() { return fuzz::run_folder("flyvane_fuzz_pending"); }

std::string stored_text(const core::PendingFinishQueue& queue) {
  Json items = Json::array();
  for (const core::PendingFinishEntry& entry : queue) items.push_back(*entry);
  return core::payload_json_text(items);
}

std::size_t file_count(const fs::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)config_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& folder = config_folder();
  // Files moved aside by an earlier input must not pile up.
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  const fs::path record = folder / core::PENDING_FINISH_FILE_NAME;
  test::write_file(record, std::string_view(reinterpret_cast<const char*>(data), size));

  std::vector<std::string> logs;
  const auto clock = [] { return iso_time::SystemTime(std::chrono::seconds(1797703200)); };
  const auto log = [&logs](const std::string& line) { logs.push_back(line); };
  core::PendingFinishStore store(folder.string(), log, clock);
  const core::PendingFinishQueue loaded = store.load();
  for (const core::PendingFinishEntry& entry : loaded) {
    if (!entry || !entry->is_object()) fail("an entry that is not a mapping", stored_text(loaded), "");
  }
  std::size_t moved_lines = 0;
  for (const std::string& line : logs) moved_lines += line.find("pending_file_unreadable") != std::string::npos;
  const bool kept = fs::exists(record, ec);
  if (kept == (moved_lines != 0) || (!kept && (moved_lines != 1 || file_count(folder) != 1))) {
    fail("the file was neither used nor moved aside once with one line", std::to_string(kept),
         logs.empty() ? "" : logs.front());
  }
  if (kept && loaded.empty()) return 0;  // an empty list of items: nothing to carry over

  if (!store.write(loaded)) fail("the loaded finishes could not be written", stored_text(loaded), "");
  const std::string before = stored_text(loaded);
  core::PendingFinishStore reader(folder.string(), log, clock);
  const core::PendingFinishQueue reloaded = reader.load();
  const std::string after = stored_text(reloaded);
  if (after != before) fail("write and load changed the finishes", before, after);

  if (loaded.empty()) return 0;
  const std::string event_id = core::pending_finish_event_id(*loaded.front());
  reader.set_queue(reloaded);
  reader.clear(event_id);
  std::size_t remaining = 0;
  for (const core::PendingFinishEntry& entry : reloaded) {
    if (event_id.empty() || core::pending_finish_event_id(*entry) != event_id) ++remaining;
  }
  if (reader.queue().size() != remaining) fail("clear removed the wrong entries", before, stored_text(reader.queue()));
  const core::PendingFinishQueue after_clear = core::PendingFinishStore(folder.string(), log, clock).load();
  if (stored_text(after_clear) != stored_text(reader.queue())) {
    fail("the file after clear differs from the queue", stored_text(reader.queue()), stored_text(after_clear));
  }

  // A loaded finish queued again (the retry after a restart) is stored in its sanitised
  // form, and storing that form once more changes nothing.
  core::PendingFinishStore again(folder.string(), log, clock);
  if (!again.persist(*loaded.front())) fail("a loaded finish could not be stored again", before, "");
  const core::PendingFinishEntry stored = again.queue().back();
  if (!again.persist(*stored)) fail("a stored finish could not be stored again", stored_text({stored}), "");
  if (stored_text({again.queue().back()}) != stored_text({stored})) {
    fail("storing a stored finish again changed it", stored_text({stored}), stored_text({again.queue().back()}));
  }
  return 0;
}
