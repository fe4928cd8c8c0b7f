// The NAV/FMA evidence folders read back after a restart for a support bundle: the input is
// a tree under a configuration folder (fuzz/file_tree.hpp), the passive_nav flights with
// their summaries and evidence logs, links and FIFOs where files should be. The reader
// answers an empty mapping or the four keys; a summary it gives is a mapping of the asked
// simulator, every evidence line it keeps a mapping of a kept schema, within the log's bound,
// ignored lines never negative; and it writes nothing, neither in the tree nor through a
// link into the folder beside it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "file_tree.hpp"
#include "flyvane_v2/audit/nav_evidence.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;
namespace nav = audit::nav_evidence;

[[noreturn]] void fail(const char* what, const Json& answer) {
  std::fprintf(stderr, "%s\n answer: %s\n", what, answer.dump().c_str());
  std::abort();
}

fuzz::TreeRun& run() {
  static fuzz::TreeRun tree_run("flyvane_fuzz_nav_store", "config");
  return tree_run;
}

void check(const Json& answer, std::string_view simulator) {
  if (!answer.is_object()) fail("the answer is no mapping", answer);
  if (answer.empty()) return;
  if (answer.size() != 4) fail("the answer is neither empty nor the four keys", answer);
  const Json& summary = member_or_null(answer, "sensor_audit_lifecycle_summary");
  if (!summary.is_object() || member_or_null(summary, "simulator") != simulator) {
    fail("a summary of another simulator or no mapping", answer);
  }
  if (member_or_null(answer, "retrieved_from_disk") != true) fail("not marked as read from disk", answer);
  const Json& ignored = member_or_null(answer, "incomplete_lines_ignored");
  if (!ignored.is_number_integer() || ignored.get<std::int64_t>() < 0) fail("a bad count of ignored lines", answer);
  const Json& jsonl = member_or_null(answer, "nav_fma_passive_evidence_jsonl");
  if (!jsonl.is_string()) fail("the evidence is no text", answer);
  const std::string& lines = jsonl.get_ref<const std::string&>();
  if (lines.size() > nav::MAX_BYTES) fail("the evidence is past its bound", answer);
  if (!lines.empty() && lines.back() != '\n') fail("the evidence does not end its last line", answer);
  for (const std::string_view line : text::split_lines(lines)) {
    pyjson::ParseResult parsed = pyjson::parse(line);
    if (!parsed.ok() || !parsed->is_object()) fail("a kept line that is no mapping", answer);
    const Json& schema = member_or_null(*parsed, "schema_version");
    const bool kept = schema == nav::AUTOMATIC_SCHEMA || (simulator == "xplane" && schema == nav::PASSIVE_SCHEMA);
    if (!kept) fail("a kept line of another schema", answer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)run();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& config = run().write(data, size);
  const auto tree = fuzz::folder_snapshot(config);
  for (const std::string_view simulator : {"xplane", "msfs"}) {
    check(nav::read_persisted_projection(config, simulator), simulator);
  }
  if (const std::string changed = fuzz::first_difference(tree, fuzz::folder_snapshot(config)); !changed.empty()) {
    fail("the reader changed the tree", changed);
  }
  if (const std::string changed = run().outside_changed(); !changed.empty()) {
    fail("the reader changed the folder beside", changed);
  }
  return 0;
}
