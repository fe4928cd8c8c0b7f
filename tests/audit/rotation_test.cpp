/*
 * Checks how the active file is sealed into numbered gzip chunks with JSON sidecars, and how the
 * spool is kept within its byte limit. The tests write the active file themselves and pass the
 * time to rotate_if_needed, so an age of 60 s needs no waiting. Each test case works on its own
 * temporary spool, and two counters record how often the rotation calls back for a sealed chunk or
 * a full spool. A seal must refuse links, and pruning may take acknowledged chunks but not others.
 */
#include "flyvane_v2/audit/rotation.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/audit/spool.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "support/files.hpp"
#include "support/gunzip.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::audit {
namespace {

// Member order matters: members are initialised as declared, and the rotation's constructor reads
// root and session and is given callbacks that touch the counters. Those callbacks hold this, so
// the fixture must stay at its address while the rotation is in use.
struct RotationFixture {
  test::TempDir root{"audit_rotation"};
  std::filesystem::path session = root / "s1";
  int sealed = 0;
  int full = 0;
  ChunkRotation rotation;
  explicit RotationFixture(std::int64_t limit = LOCAL_SPOOL_MAX_BYTES)
      : rotation({root.path(), session, "s1"}, [this] { ++sealed; }, [this] { ++full; }, limit) {
    std::filesystem::create_directories(session / "chunks");
    // Ages in the tests count from this 100.0: a call at 160.0 sees a file 60 s old.
    rotation.started(100.0);
  }
};

TEST(SensorAuditChunkRotation, SealsBySizeAgeOrForce) {
  {
    RotationFixture f;
    // The first call runs with no active file at all, the second with an empty one.
    f.rotation.rotate_if_needed(true, 1000.0);
    test::write_file(f.rotation.active_path(), "");
    f.rotation.rotate_if_needed(true, 1000.0);
    EXPECT_EQ(f.rotation.chunk_sequence(), 0) << "nothing to seal, even forced";
    EXPECT_EQ(f.sealed, 0);
  }
  struct Case {
    const char* name;
    std::size_t bytes;
    double now;
    bool force;
    bool sealed;
  };
  // Each row isolates one trigger. The size rows run at the start time, so their age is 0, and the
  // age rows hold just 10 bytes, far below the 1048576 that seals by size.
  for (const Case& c : std::vector<Case>{{"one byte short", 1048575, 100.0, false, false},
                                         {"at the size", 1048576, 100.0, false, true},
                                         {"59.9 s", 10, 159.9, false, false},
                                         {"60 s", 10, 160.0, false, true},
                                         {"forced", 1, 100.0, true, true}}) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row puts the sequence back to 0 and the start back to 100.0.
    RotationFixture f;
    test::write_file(f.rotation.active_path(), std::string(c.bytes, 'x'));
    f.rotation.rotate_if_needed(c.force, c.now);
    EXPECT_EQ(f.rotation.chunk_sequence(), c.sealed ? 1 : 0);
    EXPECT_EQ(std::filesystem::exists(f.session / "chunks" / "chunk_000001.jsonl.gz"), c.sealed);
  }
}

TEST(SensorAuditChunkRotation, TheFirstChunkAndItsSidecar) {
  RotationFixture f;
  const std::string lines = "{\"event_type\":\"VALUE_OBSERVED\"}\n{\"event_type\":\"VALUE_CHANGED\"}\n";
  test::write_file(f.rotation.active_path(), lines);
  f.rotation.rotate_if_needed(true, 200.0);
  const auto chunk = f.session / "chunks" / "chunk_000001.jsonl.gz";
  EXPECT_EQ(test::gunzip_file(chunk), lines);
  const Json sidecar = test::parse_json(test::read_file(f.session / "chunks" / "chunk_000001.jsonl.json"));
  EXPECT_EQ(sidecar["schema"], "flyvane_v2.sensor_audit_chunk.v1");
  EXPECT_EQ(sidecar["audit_session_uuid"], "s1");
  EXPECT_EQ(sidecar["chunk_sequence"], 1);
  EXPECT_EQ(sidecar["uncompressed_size"], lines.size());
  EXPECT_EQ(sidecar["compressed_size"], std::filesystem::file_size(chunk));
  // The hash is taken over the compressed bytes as they lie on disk, not over the event lines.
  EXPECT_EQ(sidecar["compressed_sha256"], core::sha256_hex(test::read_file(chunk)));
  EXPECT_TRUE(sidecar["created_at"].get<std::string>().ends_with("Z"));
  // Sealing leaves the active file in place but empty, ready for the next lines.
  EXPECT_EQ(std::filesystem::file_size(f.rotation.active_path()), 0u);
  EXPECT_TRUE(f.rotation.last_flush_at_utc().has_value());
  EXPECT_EQ(f.sealed, 1);
  // The age restarts at the sealing: 59 s later nothing more is due.
  test::write_file(f.rotation.active_path(), "x\n");
  // Counted from the start at 100.0 the age would be 159 s and a second chunk would be sealed
  // here.
  f.rotation.rotate_if_needed(false, 259.0);
  EXPECT_EQ(f.rotation.chunk_sequence(), 1);
  // Now 260 - 200 = 60 s. The line written above is still in the file, which matters because an
  // empty file would not be sealed.
  f.rotation.rotate_if_needed(false, 260.0);
  EXPECT_TRUE(std::filesystem::exists(f.session / "chunks" / "chunk_000002.jsonl.gz"));
}

TEST(SensorAuditChunkRotation, SpoolLimitPrunesAcknowledgedChunksOldestFirst) {
  // Writes a chunk with its sidecar and, if asked, its acknowledgement. The number must be a
  // single digit, since the name is padded with a fixed run of zeros.
  const auto chunk_of = [](const std::filesystem::path& session, int n, std::size_t bytes, bool acked, int age_sec) {
    const auto chunk = session / "chunks" / ("chunk_00000" + std::to_string(n) + ".jsonl.gz");
    test::write_file(chunk, std::string(bytes, 'g'));
    test::write_file(session / "chunks" / ("chunk_00000" + std::to_string(n) + ".jsonl.json"), "{}");
    if (acked) test::write_file(chunk.string() + ".ack", "");
    // The files are written moments apart, so the modification time is set by hand to give pruning
    // a definite order.
    std::filesystem::last_write_time(chunk, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age_sec));
    return chunk;
  };
  RotationFixture f(/*limit=*/3000);
  const auto other = f.root / "s0";
  const auto oldest = chunk_of(other, 1, 1000, true, 300);
  const auto own = chunk_of(f.session, 1, 1000, true, 200);
  const auto newest = chunk_of(f.session, 2, 1000, true, 100);
  // The oldest chunk of the four, yet it must stay: without an acknowledgement its age does not
  // count.
  const auto unacked = chunk_of(other, 2, 1000, false, 400);
  // The four sidecars of 2 bytes make the total 4008. Dropping the oldest acknowledged chunk with
  // its sidecar leaves 3006, still over 3000, so the next one goes too and 2004 remain.
  f.rotation.enforce_spool_limit();  // 4000 bytes and 6 small companions: two chunks go
  EXPECT_FALSE(std::filesystem::exists(oldest));
  EXPECT_FALSE(std::filesystem::exists(oldest.string() + ".ack"));
  EXPECT_FALSE(std::filesystem::exists(other / "chunks" / "chunk_000001.jsonl.json"));
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_TRUE(std::filesystem::exists(newest));
  EXPECT_TRUE(std::filesystem::exists(unacked));
  EXPECT_EQ(f.rotation.acked_chunks_pruned(), 1);
  EXPECT_EQ(f.full, 0);

  RotationFixture g(/*limit=*/999);
  test::write_file(g.root / "big", std::string(999, 'b'));
  g.rotation.enforce_spool_limit();
  EXPECT_EQ(g.full, 0) << "exactly at the limit";
  // One byte over the limit with nothing to prune: the callback reports a full spool and the file
  // is left alone.
  test::write_file(g.root / "big", std::string(1000, 'b'));
  g.rotation.enforce_spool_limit();
  EXPECT_EQ(g.full, 1) << "over the limit with nothing acknowledged";
  EXPECT_TRUE(std::filesystem::exists(g.root / "big"));
}

// A link where the active file or the chunks folder should be: the seal refuses it, and the
// file or folder it points to keeps what it had (no chunk written there, no file emptied).
TEST(SensorAuditChunkRotation, ASealNeverGoesThroughALink) {
  for (const bool chunks_link : {true, false}) {
    SCOPED_TRACE(chunks_link ? "chunks folder as a link" : "active file as a link");
    RotationFixture f;
    const std::filesystem::path elsewhere = f.root / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    test::write_file(elsewhere / "notes.txt", "the pilot's own notes\n");
    if (chunks_link) {
      // The folder is still empty, so a plain remove is enough to free its name for the link.
      std::filesystem::remove(f.rotation.chunks_dir());
      std::filesystem::create_directory_symlink(elsewhere, f.rotation.chunks_dir());
      // The active file needs content, or the seal would find nothing to do and not get as far as
      // the linked folder.
      test::write_file(f.rotation.active_path(), "{\"event_type\":\"AUDIT_MARK\"}\n");
    } else {
      std::filesystem::create_symlink(elsewhere / "notes.txt", f.rotation.active_path());
    }
    // The seal is forced, so neither size nor age can be the reason that no chunk appears.
    EXPECT_THROW(f.rotation.rotate_if_needed(true, 1000.0), std::filesystem::filesystem_error);
    EXPECT_FALSE(std::filesystem::exists(elsewhere / chunk_file_name(1)));
    EXPECT_EQ(test::read_file(elsewhere / "notes.txt"), "the pilot's own notes\n");
    EXPECT_EQ(f.sealed, 0);
  }
}

}  // namespace
}  // namespace flyvane_v2::audit
