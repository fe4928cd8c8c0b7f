/*
 * Checks which session folders the two spool cleanups remove. A table describes sessions by their
 * marker files, cleanup_make writes them to disk, and each function then runs on a fresh copy of
 * the spool. One function takes sessions that were delivered whole, the other takes undelivered
 * ones after an opt-out, and neither follows links. The returned count and the folders left behind
 * must both agree with the table.
 */
#include "flyvane_v2/audit/runtime_cleanup.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/core/app/sha256.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::audit {
namespace {

// The defaults describe a session delivered whole, so a table row names just what differs. The
// name is a bare pointer, and its string must outlive the struct.
struct CleanupSession {
  const char* name;
  bool session_ack = true;
  const char* ack_tail = "\n";
  bool stale_ack = false;
  int chunks = 1;
  int chunk_acks = 1;
  bool finish = true;
  bool finish_ack = true;
  bool analysing = false;
};

void cleanup_make(const std::filesystem::path& root, const CleanupSession& s) {
  const std::filesystem::path dir = root / s.name;
  const std::string record = std::string("{\"audit_session_uuid\": \"") + s.name + "\"}\n";
  test::write_file(dir / "session.json", record);
  if (s.session_ack) {
    // The acknowledgement holds the SHA-256 of session.json, which ties it to that exact content.
    // The stale form hashes the record plus one space, as if the record had changed since.
    test::write_file(dir / ".session.ack", core::sha256_hex(s.stale_ack ? record + " " : record) + s.ack_tail);
  }
  // Acknowledgements go to the lowest numbers first: with 2 chunks and 1 acknowledgement, the
  // second chunk is the one left open.
  for (int i = 1; i <= s.chunks; ++i) {
    const std::string chunk = "chunk_00000" + std::to_string(i) + ".jsonl.gz";
    test::write_file(dir / "chunks" / chunk, "gz");
    if (i <= s.chunk_acks) test::write_file(dir / "chunks" / (chunk + ".ack"), "");
  }
  if (s.finish) test::write_file(dir / "finish.json", "{}\n");
  if (s.finish_ack) test::write_file(dir / ".finish.ack", "");
  if (s.analysing) test::write_file(dir / ".analysis.active", "");
}

TEST(SensorAuditSpoolCleanup, DeliveredSessionsGoAndOptOutTakesTheRest) {
  // 34 characters here and two digits make the 36 of a UUID.
  const char* u = "0f0e0d0c-0b0a-4909-8807-0605040302";  // + two digits per row
  const auto uuid = [u](int i) { return std::string(u) + (i < 10 ? "0" : "") + std::to_string(i); };
  struct Row {
    CleanupSession session;
    bool cleaned;    // removed by cleanup_acknowledged_sessions
    bool discarded;  // removed by discard_unacknowledged_sessions
  };
  // Filled before the rows take c_str() pointers from it, and not changed afterwards, since that
  // could leave those pointers dangling. The eighth name is kept for the linked session.
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) names.push_back(uuid(i));
  // An analysis marker holds back a delivered session from both functions, but does not save one
  // whose finish is unacknowledged. Delivered sessions are not the discard's business, hence false
  // in its column.
  const std::vector<Row> rows = {
      {{.name = names[0].c_str()}, true, false},
      {{.name = names[1].c_str(), .ack_tail = " \r\n", .chunks = 0, .chunk_acks = 0}, true, false},
      {{.name = names[2].c_str(), .stale_ack = true}, false, true},
      {{.name = names[3].c_str(), .analysing = true}, false, false},
      {{.name = names[4].c_str(), .finish_ack = false, .analysing = true}, false, true},
      {{.name = names[5].c_str(), .finish = false, .finish_ack = false}, false, true},
      {{.name = names[6].c_str(), .chunks = 2, .chunk_acks = 1}, false, true},
      {{.name = "notes", .session_ack = false}, false, false},
  };
  for (const bool discard : {false, true}) {
    SCOPED_TRACE(discard ? "discard" : "cleanup");
    test::TempDir root("audit_cleanup");
    for (const Row& r : rows) cleanup_make(root.path(), r.session);
    test::write_file(root / ".collection_disabled", "x\n");
    std::filesystem::create_directories(root / "elsewhere");
    // As a real folder in the spool this session would be discarded, because its finish is
    // unacknowledged. Its survival therefore comes from the link.
    cleanup_make(root / "elsewhere", {.name = names[7].c_str(), .finish_ack = false});
    std::filesystem::create_directory_symlink(root / "elsewhere" / names[7], root / names[7]);
    // The flags add up as 0 or 1, which gives 2 for the cleanup and 4 for the discard.
    std::int64_t expected = 0;
    for (const Row& r : rows) expected += discard ? r.discarded : r.cleaned;
    EXPECT_EQ(discard ? discard_unacknowledged_sessions(root.path()) : cleanup_acknowledged_sessions(root.path()),
              expected);
    for (const Row& r : rows) {
      EXPECT_EQ(std::filesystem::exists(root / r.session.name), !(discard ? r.discarded : r.cleaned)) << r.session.name;
    }
    EXPECT_TRUE(std::filesystem::exists(root / ".collection_disabled"));
    EXPECT_TRUE(std::filesystem::exists(root / "elsewhere" / names[7] / "session.json")) << "links are not followed";
  }
  test::TempDir other("audit_cleanup");
  EXPECT_EQ(cleanup_acknowledged_sessions(other / "missing"), 0);
  EXPECT_EQ(discard_unacknowledged_sessions(other / "missing"), 0);
  // The same kind of session that the table shows being discarded, so the 0 below is due to the
  // linked root and not to an empty spool.
  cleanup_make(other.path(), {.name = names[5].c_str(), .finish = false, .finish_ack = false});
  std::filesystem::create_directory_symlink(other.path(), other / "link");
  EXPECT_EQ(discard_unacknowledged_sessions(other / "link"), 0) << "a linked spool root is left alone";
  EXPECT_TRUE(std::filesystem::exists(other / names[5]));
}

}  // namespace
}  // namespace flyvane_v2::audit
