/*
 * Exercises the on-disk queue that holds finish payloads until they are cleared by event id. A
 * payload enters through persist, which updates the queue in memory and writes the whole queue to
 * one JSON record; load reads that record back, and clear removes an entry and deletes the file
 * once the queue is empty. The fixture gives each test a temporary folder, a clock it can move and
 * a list of captured log lines. Several stores may be opened on the same folder, which is how the
 * tests check what really reached the disk. Much of the code covers files that are corrupt,
 * unreadable or blocked, where stored data must survive.
 */
#include "flyvane_v2/core/session/pending_finish_store.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

namespace fs = std::filesystem;
using test::parse_json;
using test::read_file;
using test::write_file;

// 2026-12-19T18:00:00 UTC, then half a second later.
const iso_time::SystemTime kWhole = iso_time::SystemTime(std::chrono::seconds(1797703200));

// Shared setup: the stores of one test use the same folder by default, and the same clock and log
// list, so a second store acts like a restart of the program.
class PendingFinishStoreTest : public ::testing::Test {
 protected:
  // An empty argument selects the temporary folder, so tests that want no folder pass blanks
  // instead. The callbacks hold this and read now_ when called, so a store must not outlive the
  // fixture.
  PendingFinishStore store(std::string dir = {}) {
    return PendingFinishStore(dir.empty() ? config_.path().string() : dir,
                              [this](const std::string& line) { logs_.push_back(line); }, [this] { return now_; });
  }
  [[nodiscard]] fs::path record() const { return config_ / PENDING_FINISH_FILE_NAME; }
  // Sorted because directory iteration has no defined order.
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(config_.path())) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Comparing text rather than values also checks key order, and it works for NaN, which never
  // equals itself.
  static std::string dump_queue(const PendingFinishQueue& queue) {
    Json items = Json::array();
    for (const auto& entry : queue) items.push_back(*entry);
    return pyjson::dumps(items);
  }

  test::TempDir config_{"pending_finish"};
  // Moving this changes the time the next write records, with no need for a new store.
  iso_time::SystemTime now_ = kWhole;
  std::vector<std::string> logs_;
};

TEST_F(PendingFinishStoreTest, PersistKeepsOrderRefreshesInPlaceAndWritesTheRecord) {
  auto s = store();
  // The blanks around e1 do not count: the later payload with a bare e1 replaces this one.
  ASSERT_TRUE(s.persist(parse_json(R"({"event_id": " e1 ", "v": 1})")));
  ASSERT_TRUE(s.persist(parse_json(R"({"event_id": "e2"})")));
  now_ = kWhole + std::chrono::microseconds(500000);
  // Takes the place of the first e1 entry, so it stays ahead of e2 instead of moving to the end.
  ASSERT_TRUE(s.persist(parse_json(R"({"event_id": "e1", "v": 2, "name": "Zürich \ud83d\ude00"})")));
  // Payloads without a usable event id cannot be matched to an earlier one, so this and the next
  // are both appended.
  ASSERT_TRUE(s.persist(parse_json(R"({"v": 3})")));
  ASSERT_TRUE(s.persist(parse_json(R"({"v": 4, "event_id": null})")));
  // Text outside ASCII is written as escapes, the emoji as a surrogate pair. A half second gives a
  // fraction of six digits.
  EXPECT_EQ(read_file(record()),
            R"({"saved_at": "2026-12-19T18:00:00.500000+00:00", "items": [{"event_id": "e1", "v": 2, "name": "Z\u00fcrich \ud83d\ude00"}, {"event_id": "e2"}, {"v": 3}, {"v": 4, "event_id": null}]})");
  EXPECT_EQ(test::mode_of(record()), 0600u);

  // The new store has only the file to go on, so equal dumps prove the round trip.
  auto reloaded = store();
  EXPECT_EQ(dump_queue(reloaded.load()), dump_queue(s.queue()));
  EXPECT_TRUE(logs_.empty());

  // Whole seconds carry no fraction; an empty queue still writes an empty list.
  now_ = kWhole;
  ASSERT_TRUE(s.write({}));
  EXPECT_EQ(read_file(record()), R"({"saved_at": "2026-12-19T18:00:00+00:00", "items": []})");
}

TEST_F(PendingFinishStoreTest, NonFiniteNumbersAreWrittenAsNullAndTheReaderAcceptsTheTokens) {
  auto s = store();
  Json payload = parse_json(R"({"event_id": "e", "payload": {"metadata": {"technical_log": "x  "}}})");
  // One number sits at the top level and one in a nested object, so the replacement by null has to
  // reach every depth tried here.
  payload["max_g"] = std::numeric_limits<double>::quiet_NaN();
  payload["payload"]["fpm"] = -std::numeric_limits<double>::infinity();
  ASSERT_TRUE(s.persist(payload));
  const std::string bytes = read_file(record());
  EXPECT_EQ(bytes.find("NaN"), std::string::npos);
  EXPECT_EQ(bytes.find("Infinity"), std::string::npos);
  // The log text comes back as x without its two trailing blanks. That counts as shortened, so the
  // flag is set and the original length of 3 is recorded, with the added keys right after the log.
  EXPECT_EQ(dump_queue(store().load()),
            R"([{"event_id": "e", "payload": {"metadata": {"technical_log": "x", "technical_log_truncated": true, "technical_log_original_chars": 3, "technical_log_tail_lines": 260}, "fpm": null}, "max_g": null}])");

  // These tokens are outside the JSON standard, though Python's json module writes them. A record
  // holding them must load, and the values stay numbers instead of turning into null.
  write_file(record(), R"({"items": [{"event_id": "n", "g": NaN, "h": -Infinity}]})");
  EXPECT_EQ(dump_queue(store().load()), R"([{"event_id": "n", "g": NaN, "h": -Infinity}])");
  EXPECT_TRUE(logs_.empty());
}

TEST_F(PendingFinishStoreTest, LoadsTheItemsAndTheOlderSingleFinishForms) {
  struct Case {
    const char* file;
    const char* queue;
  };
  // Items that are not objects are dropped without a log line. Without an items list, a payload
  // object is the finish; when payload is not an object, the whole top-level object is taken,
  // saved_at included.
  const Case cases[] = {
      {R"({"saved_at": "t", "items": [{"event_id": "a"}, 3, "text", null, [1]]})", R"([{"event_id": "a"}])"},
      {R"({"saved_at": "t", "payload": {"event_id": "p"}})", R"([{"event_id": "p"}])"},
      {R"({"saved_at": "t", "event_id": "top", "payload": "not a mapping"})",
       R"([{"saved_at": "t", "event_id": "top", "payload": "not a mapping"}])"},
  };
  for (const Case& c : cases) {
    write_file(record(), c.file);
    EXPECT_EQ(dump_queue(store().load()), c.queue) << c.file;
  }
  EXPECT_TRUE(logs_.empty());
  fs::remove(record());
  // A missing record is the normal empty state and loads as an empty queue; so does a blank folder
  // name.
  EXPECT_TRUE(store().load().empty());
  EXPECT_TRUE(store("  ").load().empty());
}

// The reader takes 256 levels of nesting and the items list uses two of them: an older
// single finish deeper than that would make the file it is written into unreadable.
TEST_F(PendingFinishStoreTest, SingleFinishNestedTooDeeplyToWriteBackIsLeftOut) {
  // Builds an object exactly this many levels deep: the object is one level and the arrays supply
  // levels - 1. For 254 that is 1 + 253.
  const auto nested = [](std::size_t levels) {
    return R"({"event_id": "deep", "a": )" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  struct Case {
    std::string file;
    std::string queue;
  };
  // Inside the record, 254 + 2 gives 256 levels, which just fits, while 255 + 2 gives 257. In the
  // payload form the depth of the inner finish decides, not that of the file around it.
  const Case cases[] = {
      {nested(254), "[" + nested(254) + "]"},
      {R"({"payload": )" + nested(254) + "}", "[" + nested(254) + "]"},
      {nested(255), "[]"},
      {R"({"payload": )" + nested(255) + "}", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 40));
    logs_.clear();
    write_file(record(), c.file);
    auto s = store();
    const PendingFinishQueue loaded = s.load();
    EXPECT_EQ(dump_queue(loaded), c.queue);
    // A skipped finish gives exactly one line, an accepted one none.
    ASSERT_EQ(logs_.size(), loaded.empty() ? 1u : 0u);
    if (loaded.empty()) {
      EXPECT_EQ(logs_[0], "Finish reliability | pending_entry_skipped reason=nested deeper than 254 levels");
      EXPECT_EQ(read_file(record()), c.file) << "the file itself is left as it was";
    }
    // This write replaces the file, so the check that load left it alone has to come first.
    ASSERT_TRUE(s.write(loaded));
    EXPECT_EQ(dump_queue(store().load()), c.queue);
  }

  // The client's own finish that deep is refused whole, and the stored queue stays.
  auto s = store();
  ASSERT_TRUE(s.persist(parse_json(R"({"event_id": "kept"})")));
  const std::string before = read_file(record());
  // Unlike a finish whose write fails, this one is not queued in memory either, since the record
  // could not be read back with it inside.
  EXPECT_FALSE(s.persist(parse_json(nested(255))));
  EXPECT_EQ(dump_queue(s.queue()), R"([{"event_id": "kept"}])");
  EXPECT_EQ(read_file(record()), before);
}

TEST_F(PendingFinishStoreTest, UnusableFileIsMovedAsideOnceAndNeverOverwritten) {
  // Target of the link case. It holds a valid record, so following the link would load it and show
  // up as a non-empty queue.
  const fs::path elsewhere = config_ / "elsewhere.json";
  write_file(elsewhere, R"({"items": [{"event_id": "linked"}]})");
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  };
  // Each entry puts a different unusable thing under the record's name. The last three check just
  // that a reason is given, without fixing its wording.
  const std::vector<Case> cases = {
      {"not JSON", [&] { write_file(record(), "{\"items\": [trunc"); }, "JSONDecodeError"},
      {"an array", [&] { write_file(record(), "[{\"event_id\": \"a\"}]"); }, "not an object"},
      {"a link", [&] { fs::create_symlink(elsewhere, record()); }, "reason="},
      {"a folder", [&] { fs::create_directory(record()); }, "reason="},
      {"oversize", [&] { write_file(record(), "{}"); fs::resize_file(record(), PENDING_FINISH_MAX_FILE_BYTES + 1); },
       "reason="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    c.make();
    auto s = store();
    EXPECT_TRUE(s.load().empty());
    ASSERT_EQ(logs_.size(), 1u);
    // Calling rfind with position 0 tests for a prefix; what follows the last dash is left open.
    EXPECT_EQ(logs_[0].rfind("Finish reliability | pending_file_unreadable moved_to=pending_flight_finish.json.unreadable-", 0), 0u)
        << logs_[0];
    EXPECT_NE(logs_[0].find(c.reason), std::string::npos) << logs_[0];
    // symlink_status looks at the entry itself, so a link left in place would be noticed whatever
    // it points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(record())));
    // The next finish gets a fresh file; the moved copy stays as it was.
    ASSERT_TRUE(s.persist(parse_json(R"({"event_id": "new"})")));
    EXPECT_EQ(dump_queue(store().load()), R"([{"event_id": "new"}])");
    // Neither the write nor the second load reports the old file again.
    EXPECT_EQ(logs_.size(), 1u);
    // Clears the record and the moved copy, so the next case starts without them. remove_all is
    // needed for the folder, and on a link it deletes just the link.
    fs::remove(record());
    for (const auto& entry : fs::directory_iterator(config_.path())) {
      if (entry.path().filename().string().find(".unreadable-") != std::string::npos) fs::remove_all(entry.path());
    }
  }
  // Neither the moving of the link nor the later writes went through it to the target.
  EXPECT_EQ(read_file(elsewhere), R"({"items": [{"event_id": "linked"}]})");

  // A first write before any load sets a corrupt file aside too, rather than replacing it.
  write_file(record(), "garbage");
  auto s = store();
  ASSERT_TRUE(s.persist(parse_json(R"({"event_id": "first"})")));
  const std::vector<std::string> after = names();
  // In sorted order these are elsewhere.json, the record, and the moved copy, whose name is the
  // record's plus a suffix and so sorts after it.
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[1], PENDING_FINISH_FILE_NAME);
  EXPECT_EQ(read_file(config_ / after[2]), "garbage");
}

// Runs `body` on a thread of its own without the capabilities that let root read any file
// (capabilities are per thread), so that file modes refuse as they do for a pilot.
void with_file_modes_enforced(const std::function<void()>& body) {
  // The join keeps the caller's captured locals alive while the thread runs. A failed ASSERT
  // inside returns from this lambda, so the body is then skipped and the test still fails.
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface splits the capability set over two 32-bit words, so the kernel
    // expects an array of two.
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    // cap / 32 picks the word and cap % 32 the bit: CAP_DAC_OVERRIDE is 1, so bit 1 of word 0 is
    // cleared. Changing the effective set is enough, as that is what access checks use.
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    body();
  }).join();
}

// A file that cannot be opened for a passing reason (no permission; on Windows a scanner
// holding it) is kept as it is, neither replaced nor deleted, and read again later.
TEST_F(PendingFinishStoreTest, AFileThatCannotBeReadJustNowIsKeptAndReadAgain) {
  const std::string stored = R"({"saved_at": "x", "items": [{"event_id": "kept"}]})";
  write_file(record(), stored);
  fs::permissions(record(), fs::perms::none);
  auto s = store();
  with_file_modes_enforced([&] {
    EXPECT_TRUE(s.load().empty());
    // The second attempt reads the file again but adds no second log line, as the count below
    // shows.
    EXPECT_TRUE(s.load().empty());
    // The folder is still writable, so a replacement could succeed; the store must refuse it
    // because it has not seen what the file holds.
    EXPECT_FALSE(s.persist(parse_json(R"({"event_id": "new"})")));
    EXPECT_EQ(dump_queue(s.queue()), R"([{"event_id": "new"}])");
    // This empties the queue, which would normally delete the record. Here the file has to stay.
    s.clear("new");
  });
  // The test reads the file itself next, so the mode is restored first.
  fs::permissions(record(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(record()), stored);
  EXPECT_EQ(names(), std::vector<std::string>{PENDING_FINISH_FILE_NAME});
  ASSERT_EQ(logs_.size(), 2u) << "one line for the file, one for the clear";
  EXPECT_EQ(
      logs_[0].rfind("Finish reliability | pending_file_unreadable_now kept=pending_flight_finish.json reason=", 0), 0u)
      << logs_[0];
  EXPECT_NE(logs_[0].find(std::strerror(EACCES)), std::string::npos) << logs_[0];

  // Readable again: the next retry loads it and a new finish may replace it.
  EXPECT_EQ(dump_queue(s.load()), R"([{"event_id": "kept"}])");
  ASSERT_TRUE(s.persist(parse_json(R"({"event_id": "kept"})")));
  EXPECT_EQ(dump_queue(store().load()), R"([{"event_id": "kept"}])");
  EXPECT_EQ(logs_.size(), 2u);

  // A file that is corrupt and unreadable is still only unreadable: kept in place.
  write_file(record(), "corrupt");
  fs::permissions(record(), fs::perms::none);
  auto corrupt = store();
  with_file_modes_enforced([&] { EXPECT_TRUE(corrupt.load().empty()); });
  EXPECT_EQ(names(), std::vector<std::string>{PENDING_FINISH_FILE_NAME});
  fs::permissions(record(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(corrupt.load().empty());  // now read: corrupt, set aside
  EXPECT_EQ(names().size(), 1u);
  EXPECT_NE(names()[0], PENDING_FINISH_FILE_NAME);
}

TEST_F(PendingFinishStoreTest, FailedWritesKeepTheFinishQueuedAndTheOldFileWhole) {
  // No folder at all: nothing is written, the finish stays queued.
  auto no_folder = store("   ");
  EXPECT_FALSE(no_folder.record_path().has_value());
  // False means the finish is not on disk; it is still in memory and can be cleared as usual.
  EXPECT_FALSE(no_folder.persist(parse_json(R"({"event_id": "a"})")));
  EXPECT_EQ(no_folder.queue().size(), 1u);
  no_folder.clear("a");
  EXPECT_TRUE(no_folder.queue().empty());

  // A folder that cannot be made (its parent is a file).
  write_file(config_ / "plain", "x");
  // A regular file stands where the parent folder should be, so creating the path fails even for
  // root.
  auto blocked = store((config_ / "plain" / "config").string());
  EXPECT_FALSE(blocked.persist(parse_json(R"({"event_id": "b"})")));
  EXPECT_EQ(blocked.queue().size(), 1u);
  EXPECT_EQ(names(), std::vector<std::string>{"plain"});

  // A missing folder is created, 0700.
  auto fresh = store((config_ / "new" / "config").string());
  ASSERT_TRUE(fresh.persist(parse_json(R"({"event_id": "c"})")));
  EXPECT_EQ(test::mode_of(config_ / "new" / "config"), 0700u);

  // Bad payloads change nothing.
  auto s = store();
  // Payloads that are not objects are rejected before anything happens: no queue entry and no
  // file, in contrast to the failed writes above.
  EXPECT_FALSE(s.persist(Json()));
  EXPECT_FALSE(s.persist(parse_json("[1]")));
  EXPECT_TRUE(s.queue().empty());
  EXPECT_FALSE(fs::exists(record()));

  // Root is not bound by folder modes, so these checks would fail there.
  if (::geteuid() != 0) {
    // A read-only folder: a good file loads, a corrupt one stays where it is, reported once.
    write_file(record(), R"({"items": [{"event_id": "kept"}]})");
    // Without write permission the folder's files can be read, but none can be created or renamed.
    fs::permissions(config_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto ro = store();
    ro.set_queue(ro.load());
    EXPECT_FALSE(ro.persist(parse_json(R"({"event_id": "late"})")));
    // The loaded entry and the refused one are both in memory: kept and late.
    EXPECT_EQ(ro.queue().size(), 2u);
    EXPECT_EQ(read_file(record()), R"({"items": [{"event_id": "kept"}]})");
    fs::permissions(config_.path(), fs::perms::owner_all);
    write_file(record(), "corrupt");
    fs::permissions(config_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    logs_.clear();
    auto stuck = store();
    EXPECT_TRUE(stuck.load().empty());
    EXPECT_TRUE(stuck.load().empty());
    // The corrupt file cannot be moved aside, so each load meets it again, yet it is reported
    // once.
    EXPECT_EQ(logs_.size(), 1u);
    EXPECT_FALSE(stuck.persist(parse_json(R"({"event_id": "x"})")));
    fs::permissions(config_.path(), fs::perms::owner_all);
    EXPECT_EQ(read_file(record()), "corrupt");
  }
}

TEST_F(PendingFinishStoreTest, ClearRemovesByEventIdAndDeletesTheFileWhenEmpty) {
  auto s = store();
  ASSERT_TRUE(s.persist(parse_json(R"({"event_id": "a", "n": 1})")));
  ASSERT_TRUE(s.persist(parse_json(R"({"event_id": "b"})")));
  ASSERT_TRUE(s.persist(parse_json(R"({"n": 2})")));

  // A later time makes the rewrite visible in saved_at.
  now_ = kWhole + std::chrono::seconds(1);
  s.clear("zzz");  // not queued: no line, but the file is rewritten
  s.clear("   ");  // only blanks: nothing removed
  EXPECT_TRUE(logs_.empty());
  EXPECT_EQ(s.queue().size(), 3u);
  // The 41 characters run up to the comma after the time, leaving the items out of the comparison.
  EXPECT_EQ(read_file(record()).substr(0, 41), R"({"saved_at": "2026-12-19T18:00:01+00:00",)");

  // The id given to clear is trimmed as well, so this removes entry a.
  s.clear(" a ");
  s.clear("b");
  EXPECT_EQ(dump_queue(store().load()), R"([{"n": 2}])");
  // set_queue swaps in a new queue, so the entry without an id is no longer part of it. Clearing c
  // then leaves nothing and the file goes.
  s.set_queue({std::make_shared<const Json>(parse_json(R"({"event_id": "c"})"))});
  s.clear("c");
  EXPECT_FALSE(fs::exists(record()));
  // Clearing with no queue and no file must neither fail nor create a record.
  s.clear("c");
  EXPECT_FALSE(fs::exists(record()));
  // Lines appear just for ids that were removed, with the queue sizes around each removal.
  EXPECT_EQ(logs_, (std::vector<std::string>{
                       "Finish reliability | pending_clear event_id=a queue_before=3 queue_after=2",
                       "Finish reliability | pending_clear event_id=b queue_before=2 queue_after=1",
                       "Finish reliability | pending_clear event_id=c queue_before=1 queue_after=0",
                   }));
  // An empty folder also shows that the writes left no temporary files behind.
  EXPECT_TRUE(names().empty());
}

TEST_F(PendingFinishStoreTest, PayloadRecordsAreStoredThroughTheirMappingForm) {
  FlightFinishedPayload payload;
  payload.event_id = "rec";
  payload.metadata = Json{{"technical_log", "ok"}};
  auto s = store();
  ASSERT_TRUE(s.persist(payload));
  // at(0) throws if nothing was stored, where an index would read past the end.
  const Json stored = *store().load().at(0);
  EXPECT_EQ(stored, payload.to_dict());
  EXPECT_EQ(pending_finish_event_id(stored), "rec");
}

}  // namespace
}  // namespace flyvane_v2::core
