// The probe's writer against real files in a temporary configuration folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/nav/nav_fma_probe_fixture.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe.hpp"

namespace flyvane_v2::core::probe_test {
namespace {

using namespace nav_fma_probe;

// The signed result can be compared with the int64 offsets summed below without mixing signedness.
std::int64_t part_size(const std::filesystem::path& path) {
  return static_cast<std::int64_t>(std::filesystem::file_size(path));
}

class NavFmaProbeWriter : public ProbeFixture {
 protected:
  // Polls at most 1000 times with 5 ms between tries, so about five seconds, then evaluates done()
  // once more for the verdict. The fatal assertion returns from this helper only, so the calling
  // test carries on after a timeout.
  void wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(done());
  }
  // Part files named for an earlier probe session, oldest first, a second apart.
  void old_parts(const std::vector<std::string>& names) {
    // An hour in the past keeps these files older than whatever the probe writes during the test.
    const auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    int age = 0;
    std::filesystem::create_directories(out());
    for (const std::string& name : names) {
      const std::filesystem::path path = out() / name;
      // A link planted beforehand is not written to, so its target keeps the text the test checks
      // later.
      if (!std::filesystem::is_symlink(path)) test::write_file(path, "{}\n");
      // The first name gets base, the next base plus one second, and so on: list order is age
      // order. to_sys() moves the value to the Unix epoch, which utimensat() expects.
      const auto time = std::chrono::file_clock::to_sys(base + std::chrono::seconds(age++));
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
      // Access and modification time get the same value, split into whole seconds and the
      // remainder: 1500000000 ns becomes 1 s and 500000000 ns.
      const timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
      // Without AT_SYMLINK_NOFOLLOW the target of a link would get the time, and the link itself
      // would keep the current one and count as the newest.
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
  }
};

// One scope's three parts: rotation before the normal limit, the last part's reserve for
// priority lines, and the terminal line written past the budget of every other line.
TEST_F(NavFmaProbeWriter, RotationReservesAndTheTerminalLine) {
  NavFmaProbe& probe = make(100000);
  ASSERT_TRUE(probe.start("zibo"));
  constexpr int kChanges = 23000;
  // The value alternates 1, 0, 1, so each observation after the first differs from the one before
  // it and yields a CHANGE.
  for (int i = 1; i <= kChanges; ++i) observe({{"zibo_lnav_raw", static_cast<double>(i % 2)}}, i);
  // The reserve is 4190208 - 4059136 = 131072 bytes. 320 markers overfill it once a line averages
  // more than 409.6 bytes, which the marker_dropped check below relies on.
  for (int i = 0; i < 320; ++i) ASSERT_TRUE(probe.mark("FMA_CHANGE"));
  open_writer();
  probe.stop("listener_stopped", 30.0);
  const std::vector<std::string> names = part_names();
  ASSERT_EQ(names.size(), 3U);
  const std::filesystem::path last = out() / names[2];
  EXPECT_TRUE(names[0].ends_with("_unbound-0001_part01.jsonl"));
  EXPECT_TRUE(names[2].ends_with("_unbound-0001_part03.jsonl"));
  std::int64_t longest_change = 0;
  std::int64_t after_changes = 0;  // the last part's bytes up to its last CHANGE line
  std::int64_t before_end = 0;
  std::int64_t offset = 0;
  Json end_line;
  const std::string bytes = test::read_file(last);
  for (const std::string_view line : text::split_lines(bytes)) {
    const Json event = *pyjson::parse(line);
    // The newline is not part of the split line but takes a byte in the file, so offsets stay
    // exact only with the extra one.
    const auto size = static_cast<std::int64_t>(line.size()) + 1;
    if (event["event_type"] == "CHANGE") {
      longest_change = std::max(longest_change, size);
      after_changes = offset + size;
    }
    if (event["event_type"] == "SESSION_END") {
      // The offset at which the terminal line starts, which is also the size of everything written
      // to this part before it.
      before_end = offset;
      end_line = event;
    }
    offset += size;
  }
  for (int part = 0; part < 2; ++part) {
    const std::int64_t size = part_size(out() / names[part]);
    // Ordinary lines stop at 4190208. Only the terminal line may go beyond, up to 4194304, which
    // leaves it 4096 bytes.
    EXPECT_LE(size, 4190208);
    EXPECT_GT(size, 4190208 - longest_change);  // the next line would not have fitted
  }
  // In the last part CHANGE lines stop earlier, at 4059136. The lower bound shows they did run up
  // to that limit and were not cut off sooner.
  EXPECT_LE(after_changes, 4059136);
  EXPECT_GT(after_changes, 4059136 - longest_change);
  EXPECT_GT(before_end, 4059136);  // markers went on into the reserve
  EXPECT_LE(before_end, 4190208);
  EXPECT_LE(part_size(last), 4194304);
  EXPECT_GT(part_size(last), 4190208 - 1000);
  ASSERT_TRUE(end_line.is_object());
  const Json d = probe.diagnostics();
  EXPECT_GT(d["file_dropped"].get<std::int64_t>(), 0);
  EXPECT_GT(d["marker_dropped"].get<std::int64_t>(), 0);
  EXPECT_EQ(d["terminal_event_dropped"], 0);
  EXPECT_EQ(end_line["scope_parts_written"], 3);
  // The terminal line must already hold the final counts, and with a single scope the scope's
  // figures equal the probe's totals.
  EXPECT_EQ(end_line["file_dropped"], d["file_dropped"]);
  EXPECT_EQ(end_line["scope_file_dropped"], d["file_dropped"]);
  EXPECT_EQ(end_line["scope_marker_dropped"], d["marker_dropped"]);
  // file_dropped includes markers, so subtracting marker_dropped leaves the dropped changes. With
  // 600 dropped of which 20 markers, 580 changes are lost and 22419 written, together 22999.
  EXPECT_EQ(end_line["changes_written"].get<std::int64_t>() + d["file_dropped"].get<std::int64_t>() -
                d["marker_dropped"].get<std::int64_t>(),
            kChanges - 1);  // the first value is an INITIAL
  // The terminal line cannot count itself, so the last part contributes only the bytes in front of
  // it.
  EXPECT_EQ(end_line["scope_bytes_written"], part_size(out() / names[0]) + part_size(out() / names[1]) + before_end);
}

// The probe's folders and parts hold the pilot's flight data: owner-only, even in a
// configuration folder that others can read.
TEST_F(NavFmaProbeWriter, FoldersAndPartsAreOwnerOnly) {
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  NavFmaProbe& probe = make();
  ASSERT_TRUE(probe.start("zibo"));
  observe({{"zibo_lnav_raw", 1.0}}, 1);
  open_writer();
  probe.stop("listener_stopped", 30.0);
  const std::vector<std::string> names = part_names();
  // With no parts the loop below would pass without checking anything.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(test::mode_of(dir / "diagnostics"), 0700u);
  EXPECT_EQ(test::mode_of(out()), 0700u);
  for (const std::string& name : names) EXPECT_EQ(test::mode_of(out() / name), 0600u) << name;
}

// 2 + 27 + 1 = 30 parts are planted and start() keeps the 23 newest, so indexes 0 to 6 go and 7 is
// the oldest left. Session "old" loses its only part and with it the sidecar; "two" loses part01,
// but its part02 at index 29 keeps the sidecar in place.
TEST_F(NavFmaProbeWriter, StartPrunesToTheNewestAndSidecarsGoWithTheirLastPart) {
  std::vector<std::string> names;
  names.push_back("nav_fma_probe_old_unbound-0001_part01.jsonl");
  names.push_back("nav_fma_probe_two_unbound-0001_part01.jsonl");
  for (int i = 0; i < 27; ++i) names.push_back("nav_fma_probe_s" + std::to_string(10 + i) + "_unbound-0001_part01.jsonl");
  names.push_back("nav_fma_probe_two_unbound-0001_part02.jsonl");  // the newest
  old_parts(names);
  test::write_file(out() / "nav_fma_probe_old_unbound-0001_health.json", "{}");
  test::write_file(out() / "nav_fma_probe_two_unbound-0001_health.json", "{}");
  test::write_file(out() / "notes.txt", "kept");
  NavFmaProbe& probe = make();
  ASSERT_TRUE(probe.start("zibo"));
  EXPECT_EQ(part_names().size(), 23U);
  EXPECT_FALSE(std::filesystem::exists(out() / names[0]));
  EXPECT_FALSE(std::filesystem::exists(out() / "nav_fma_probe_old_unbound-0001_health.json"));
  EXPECT_FALSE(std::filesystem::exists(out() / names[1]));
  EXPECT_TRUE(std::filesystem::exists(out() / "nav_fma_probe_two_unbound-0001_health.json"));
  EXPECT_TRUE(std::filesystem::exists(out() / names[7]));
  EXPECT_FALSE(std::filesystem::exists(out() / names[6]));
  EXPECT_TRUE(std::filesystem::exists(out() / "notes.txt"));
  open_writer();
  probe.stop("listener_stopped");
  EXPECT_EQ(part_names().size(), 24U);  // 23 kept, then the new part
}

// The parts are planted after start(), so it is the writer's own pruning that meets them. The two
// parts of the running session are the oldest by time yet stay. With 22 others and the new part
// there would be 25, so one goes: names[2], the oldest of another session.
TEST_F(NavFmaProbeWriter, PruningSparesTheScopeBeingWritten) {
  NavFmaProbe& probe = make();
  ASSERT_TRUE(probe.start("zibo"));
  const std::string own = "nav_fma_probe_" + probe.session_id() + "_unbound-0001_part0";
  std::vector<std::string> names{own + "8.jsonl", own + "9.jsonl"};
  for (int i = 0; i < 22; ++i) names.push_back("nav_fma_probe_s" + std::to_string(10 + i) + "_unbound-0001_part01.jsonl");
  // A link is ordered and deleted as itself; its target stays.
  test::write_file(dir / "target.txt", "outside");
  // The link must exist before old_parts() runs, which then sets only its time.
  std::filesystem::create_symlink(dir / "target.txt", out() / names[2]);
  old_parts(names);
  open_writer();
  probe.stop("listener_stopped");
  EXPECT_TRUE(std::filesystem::exists(out() / names[0]));
  EXPECT_TRUE(std::filesystem::exists(out() / names[1]));
  // is_symlink() looks at the entry itself, whereas exists() would follow the link to its target.
  EXPECT_FALSE(std::filesystem::is_symlink(out() / names[2]));
  EXPECT_EQ(test::read_file(dir / "target.txt"), "outside");
  EXPECT_EQ(part_names().size(), 24U);
}

// Notes each call together with the number of lines the part holds on disk at that moment, which
// shows whether the terminal line was flushed before the report was asked for.
class RecordingReport final : public NavFmaScopeReportWriter {
 public:
  std::filesystem::path write_scope_report(const std::filesystem::path& output_dir, const std::string& session,
                                           const std::string& scope) override {
    const std::lock_guard lock(mutex);
    calls.push_back(output_dir.string() + "|" + session + "|" + scope);
    std::filesystem::path part = output_dir / ("nav_fma_probe_" + session + "_" + scope + "_part01.jsonl");
    const std::string bytes = test::read_file(part);
    flushed_lines.push_back(text::split_lines(bytes).size());
    // Thrown after both vectors are filled, so the failed call is still recorded. The test then
    // expects a second call, meaning that one failed report does not end the writer.
    if (calls.size() == 1) throw std::system_error(std::make_error_code(std::errc::file_exists), "sidecar exists");
    return output_dir / "sidecar";
  }
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::size_t> flushed_lines;
};

TEST_F(NavFmaProbeWriter, ScopeReportsAfterEachTerminalLine) {
  auto report = std::make_shared<RecordingReport>();
  NavFmaProbe& probe = make(2048, "process_environment", report);
  ASSERT_TRUE(probe.start("zibo", std::string("S")));
  ASSERT_TRUE(probe.mark("LOC_ARMED"));
  probe.end_operational_session("flight_finished");
  ASSERT_TRUE(probe.mark("GO_AROUND"));
  open_writer();
  probe.stop("listener_stopped");
  // Ending the operational session closes the flight scope. The next marker opens an unbound one,
  // and the number runs on across both kinds, from 0001 to 0002.
  const std::string flight = "flight-0001-fna-s" + NavFmaProbe::session_token("S");
  const std::string session = probe.session_id();
  EXPECT_EQ(report->calls, (std::vector<std::string>{out().string() + "|" + session + "|" + flight,
                                                     out().string() + "|" + session + "|unbound-0002"}));
  EXPECT_EQ(report->flushed_lines, (std::vector<std::size_t>{4, 2}));  // each part as flushed at its terminal line
  const Json d = probe.diagnostics();
  EXPECT_EQ(d["analysis_failures"], 1);
  EXPECT_EQ(d["scope_reports_skipped"], 0);
  // The 4 lines of the flight part plus the 2 of the unbound part.
  EXPECT_EQ(d["written"], 6);
}

TEST_F(NavFmaProbeWriter, AnErrorEndsTheWriterAndCountsWhatWasQueued) {
  NavFmaProbe& probe = make();
  ASSERT_TRUE(probe.start("zibo"));
  ASSERT_TRUE(probe.mark("LOC_ARMED"));
  ASSERT_TRUE(probe.mark("GS_ARMED"));
  std::filesystem::remove_all(out());  // the writer cannot list or create its parts
  open_writer();
  // The failure shows up only some time after open_writer(), so the test polls for it.
  wait_for([&] { return probe.diagnostics()["writer_error"] != ""; });
  const Json d = probe.diagnostics();
  EXPECT_EQ(d["writer_error"], "OSError");
  EXPECT_EQ(d["ready_state"], "WRITER_ERROR");
  EXPECT_EQ(d["dropped"], 2);  // the two markers; the start in hand is not counted there
  EXPECT_EQ(d["marker_dropped"], 2);
  EXPECT_EQ(d["scope_marker_dropped"], 2);
  EXPECT_FALSE(d["writer_active"].get<bool>());
  // With the folder back, a writer that still ran could create a part. The empty list at the end
  // therefore shows that it has ended, not that it lacked a folder.
  std::filesystem::create_directories(out());
  EXPECT_TRUE(probe.mark("GO_AROUND"));  // queued, never written
  probe.stop("listener_stopped");
  EXPECT_TRUE(part_names().empty());
}

}  // namespace
}  // namespace flyvane_v2::core::probe_test
