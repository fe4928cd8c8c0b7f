/*
 * Exercises the audit spool's file names, its JSON text and the replacement of a session record on
 * disk. The writer creates a temporary, hands it to an injected replace operation and cleans it
 * up, so the tests script refusals there and then look at the error, the number of calls and what
 * is left in the folder. Each case works in its own temporary folder, so no state passes between
 * cases.
 */
#include "flyvane_v2/audit/spool.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "flyvane_v2/audit/uploader.hpp"
#include "flyvane_v2/platform/file_system.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::audit {
namespace {

// An acknowledgement named `.session.ack` would match this prefix too; the tests here create none,
// so an empty list means no temporary was left.
std::vector<std::string> spool_temporaries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".session.")) names.push_back(name);
  }
  return names;
}

TEST(SensorAuditSpool, NamesAndTheSidecarText) {
  EXPECT_EQ(chunk_file_name(1), "chunk_000001.jsonl.gz");
  // Six digits are a minimum width: 1 is padded to 000001, while 1000000 keeps its seven digits.
  EXPECT_EQ(chunk_file_name(1000000), "chunk_1000000.jsonl.gz");
  EXPECT_EQ(chunk_sidecar_path("/s/chunks/chunk_000001.jsonl.gz"), "/s/chunks/chunk_000001.jsonl.json");
  // The acknowledgement adds to the whole name, whereas the sidecar swaps `.gz` for `.json`.
  EXPECT_EQ(chunk_ack_path("/s/chunks/chunk_000001.jsonl.gz"), "/s/chunks/chunk_000001.jsonl.gz.ack");
  EXPECT_EQ(spool_json_text(chunk_sidecar_record("u", 3, "ab", 10, 7, "2026-12-29T10:00:00Z")),
            "{\n  \"audit_session_uuid\": \"u\",\n  \"chunk_sequence\": 3,\n  \"compressed_sha256\": \"ab\",\n"
            "  \"compressed_size\": 7,\n  \"created_at\": \"2026-12-29T10:00:00Z\",\n"
            "  \"schema\": \"flyvane_v2.sensor_audit_chunk.v1\",\n  \"uncompressed_size\": 10\n}\n");
  // Keys come out sorted, `e` before `p`, and the two UTF-8 bytes become one escape, so the text
  // stays plain ASCII.
  EXPECT_EQ(spool_json_text(Json{{"p", "\xc3\xa9"}, {"e", Json::object()}}), "{\n  \"e\": {},\n  \"p\": \"\\u00e9\"\n}\n");
}

TEST(SensorAuditSpool, SessionRecordReplacementRetriesOnlyWindowsLockCodes) {
  struct Case {
    const char* name;
    std::vector<ReplaceOutcome> refusals;  // before the real rename
    bool written;
    std::size_t attempts;  // calls of the replace operation
  };
  const ReplaceOutcome sharing{EACCES, 32};
  const std::vector<Case> cases = {
      {"plain rename", {}, true, 1},
      {"sharing violation twice", {sharing, sharing}, true, 3},
      {"permission without a Windows code", {{EACCES, std::nullopt}}, false, 1},
      {"another Windows code", {{EACCES, 2}}, false, 1},
      {"another error", {{EIO, 5}}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("audit_spool");
    test::write_file(dir / "session.json", "old\n");
    std::size_t calls = 0;
    SessionMetadataWriter writer(dir.path(), [&](const std::filesystem::path& from, const std::filesystem::path& to) {
      // The old count decides whether a refusal is left: with two refusals, calls 1 and 2 are
      // refused and call 3 does the rename, giving 3 attempts.
      if (calls++ < c.refusals.size()) return c.refusals[calls - 1];
      return ReplaceOutcome{platform::rename_over(from, to), std::nullopt};
    });
    if (c.written) {
      writer.write(Json{{"audit_session_uuid", "u"}});
      EXPECT_EQ(test::read_file(dir / "session.json"), "{\n  \"audit_session_uuid\": \"u\"\n}\n");
    } else {
      EXPECT_THROW(writer.write(Json{{"a", 1}}), MetadataWriteError);
      // The record changes by rename alone, so a failed write leaves the earlier text whole.
      EXPECT_EQ(test::read_file(dir / "session.json"), "old\n");
    }
    EXPECT_EQ(calls, c.attempts);
    EXPECT_TRUE(spool_temporaries(dir.path()).empty());
  }
  {
    SCOPED_TRACE("access denied until the deadline");
    test::TempDir dir("audit_spool");
    std::size_t calls = 0;
    SessionMetadataWriter writer(dir.path(), [&](const auto&, const auto&) {
      ++calls;
      return ReplaceOutcome{EACCES, 5};
    });
    try {
      writer.write(Json::object());
      ADD_FAILURE() << "written";
    } catch (const MetadataWriteError& e) {
      EXPECT_EQ(e.kind(), "PermissionError");
    }
    // Five calls need four waits, 0.12 s in all, well inside the deadline; a slow machine may fit
    // fewer further tries, hence a lower bound.
    EXPECT_GE(calls, 5u);  // 0.01 + 0.02 + 0.04 + 0.05 ... within 0.25 s
    EXPECT_TRUE(spool_temporaries(dir.path()).empty());
  }
  {
    SCOPED_TRACE("the writer is stopping: no wait, the error at once");
    test::TempDir dir("audit_spool");
    UploadSignal stop;
    stop.set();
    std::size_t calls = 0;
    SessionMetadataWriter writer(dir.path(), [&](const auto&, const auto&) {
      ++calls;
      return sharing;
    });
    // Sharing violations are retried in the table above, so the single call here is due to the
    // signal.
    EXPECT_THROW(writer.write(Json::object(), &stop), MetadataWriteError);
    EXPECT_EQ(calls, 1u);
  }
}

TEST(SensorAuditSpool, AnUndeletableTemporaryIsRemovedByTheNextWrite) {
  test::TempDir dir("audit_spool");
  std::vector<std::string> warnings;
  SessionMetadataWriter writer(
      dir.path(), [](const auto&, const auto&) { return ReplaceOutcome{EIO, std::nullopt}; },
      [&warnings](const std::string& w) { warnings.push_back(w); });
  // With deletion failing, the writer keeps the path in `orphan()` for a later try and reports it
  // once as a warning.
  writer.remove_file = [](const std::filesystem::path&) { return EBUSY; };
  EXPECT_THROW(writer.write(Json::object()), MetadataWriteError);
  ASSERT_TRUE(writer.orphan().has_value());
  EXPECT_TRUE(std::filesystem::exists(*writer.orphan()));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Sensor audit metadata temporary file cleanup failed: "));

  writer.remove_file = [](const std::filesystem::path& p) { return platform::remove_file(p); };
  // Copied before the write, which empties `orphan()` once the file is gone.
  const std::filesystem::path orphan = *writer.orphan();
  EXPECT_THROW(writer.write(Json::object()), MetadataWriteError);  // the replace still fails
  EXPECT_FALSE(std::filesystem::exists(orphan));
  EXPECT_FALSE(writer.orphan().has_value());
  EXPECT_TRUE(spool_temporaries(dir.path()).empty());

  test::TempDir gone("audit_spool");
  SessionMetadataWriter missing_dir(gone / "not-there");
  EXPECT_THROW(missing_dir.write(Json::object()), MetadataWriteError) << "creation fails, nothing deleted";
}

}  // namespace
}  // namespace flyvane_v2::audit
