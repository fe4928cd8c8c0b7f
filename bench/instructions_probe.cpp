// Steady-state loops for `scripts/bench --instructions`: each loop runs in a function of
// its own so callgrind can count that function alone (--toggle-collect), after warm-up
// passes have filled the adapters' caches. Prints the number of items (packets, payloads,
// samples) the counted function handled; instructions per item is the count divided by it.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapter_fixtures.hpp"
#include "chat_texts.hpp"
#include "flyvane_v2/core/app/operation_timing.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/chat/chat_frames.hpp"
#include "flyvane_v2/core/shell/shell_geometry.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/adapters/xplane.hpp"
#include "flyvane_v2/core/coverage/fenix_beacon_diagnostics.hpp"
#include "flyvane_v2/core/listeners/msfs_beacon_diagnostics_feed.hpp"
#include "flyvane_v2/core/listeners/msfs_coverage_member_feed.hpp"
#include "flyvane_v2/core/listeners/msfs_nav_guidance_evidence.hpp"
#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/nav/fslabs_fcu_diagnostics.hpp"
#include "flyvane_v2/core/nav/msfs_nav_diagnostics.hpp"
#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe.hpp"
#include "flyvane_v2/core/runway/runway_geometry_diagnostics.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/audit/runtime.hpp"
#include "flyvane_v2/audit/nav_evidence.hpp"
#include "flyvane_v2/core/sensors/msfs_approach_contract.hpp"
#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage_tracker.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/fbw_a32nx_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/fslabs_a321_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/inibuilds_a359_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/md80_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/pmdg737_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/pmdg777_sensor_coverage.hpp"
#include "flyvane_v2/core/detection/aircraft_detection.hpp"
#include "flyvane_v2/core/detection/md80_detection.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"
#include "flyvane_v2/core/forensic/forensic_recorder.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/coverage/ff777_sensor_coverage.hpp"
#include "flyvane_v2/core/detection/toliss_a339_detection.hpp"
#include "flyvane_v2/core/detection/toliss_detection.hpp"
#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"
#include "flyvane_v2/core/sensors/felis_tu154_sensor_coverage.hpp"
#include "flyvane_v2/core/flight/feeds/xplane_coverage_feed.hpp"
#include "flyvane_v2/core/rules/beacon_rule_evidence.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection_metadata.hpp"
#include "msfs_flight_datagrams.hpp"
#include "msfs_listener_datagrams.hpp"
#include "msfs_window_trackers.hpp"
#include "xplane_flight_datagrams.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "support/recorded_msfs_coverage.hpp"

namespace {

using flyvane_bench::msfs_fixture;
using flyvane_bench::xplane_payloads;
using flyvane_v2::adapters::MSFSTelemetryAdapter;
using flyvane_v2::adapters::XPlaneTelemetryAdapter;
using flyvane_v2::core::TelemetrySample;

// The passes most counted loops make over their input. The returned item count is multiplied by
// the same constant, so changing it leaves the figure per item comparable.
// probe_capability_runtime_overlay also needs kRounds maps per sample, which main prepares with
// this constant.
constexpr int kRounds = 4;

// Keeps a result alive past the optimiser.
template <class T>
void keep(const T& value) {
  // An empty assembly statement that takes the value's address and claims to touch memory. The
  // compiler must therefore have the finished value in memory at this point and cannot drop the
  // work that made it, while the statement itself contains no instruction.
  asm volatile("" : : "g"(&value) : "memory");
}

// Parses each recorded line afresh and normalises the result, so the adapter sees a packet object
// it has not met before, as it would from a socket. main calls it with two rounds to warm the
// adapter, and probe_msfs_pass calls it with kRounds for the count.
std::size_t msfs_rounds(MSFSTelemetryAdapter& adapter, int rounds) {
  const auto& f = msfs_fixture();
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
      auto parsed = flyvane_v2::pyjson::parse(f.lines[i]);
      // Line i and profile_of(i) belong together, so the lines must be walked by index in the
      // fixture's order. The packet is dereferenced at once, which requires each fixture line to
      // be valid JSON.
      auto result = adapter.normalize_with_diagnostics(*parsed, f.profile_of(i));
      keep(result);
    }
  }
  return static_cast<std::size_t>(rounds) * f.lines.size();
}

// The payloads here are already parsed, so unlike msfs_rounds this counts normalisation alone. The
// two pass figures are therefore not like for like: the MSFS one includes reading the JSON text.
std::size_t xplane_rounds(XPlaneTelemetryAdapter& adapter, int rounds) {
  const auto& all = xplane_payloads();
  for (int r = 0; r < rounds; ++r) {
    for (const auto& p : all) {
      auto result = adapter.normalize_with_diagnostics(p.payload, p.profile);
      keep(result);
    }
  }
  return static_cast<std::size_t>(rounds) * all.size();
}

}  // namespace

// The counted functions: plain names, never inlined, so callgrind's toggle finds them.
extern "C" [[gnu::noinline]] std::size_t probe_msfs_pass(MSFSTelemetryAdapter& adapter) {
  return msfs_rounds(adapter, kRounds);
}

// Parses the lines that probe_msfs_pass parses and does nothing else. Subtracting this figure from
// the pass leaves the cost of normalising freshly parsed packets.
extern "C" [[gnu::noinline]] std::size_t probe_msfs_parse() {
  const auto& f = msfs_fixture();
  for (int r = 0; r < kRounds; ++r) {
    for (const auto& line : f.lines) {
      auto parsed = flyvane_v2::pyjson::parse(line);
      keep(parsed);
    }
  }
  return static_cast<std::size_t>(kRounds) * f.lines.size();
}

// The normalisation alone over the same parsed packets every round (as BM_MsfsNormalize),
// to set beside msfs_pass minus msfs_parse: a gap is work a fresh packet costs.
extern "C" [[gnu::noinline]] std::size_t probe_msfs_normalize(MSFSTelemetryAdapter& adapter) {
  const auto& f = msfs_fixture();
  for (int r = 0; r < kRounds; ++r) {
    for (std::size_t i = 0; i < f.packets.size(); ++i) {
      auto result = adapter.normalize_with_diagnostics(f.packets[i], f.profile_of(i));
      keep(result);
    }
  }
  return static_cast<std::size_t>(kRounds) * f.packets.size();
}

// The parse alone over a stream of documents, each built fresh or in the previous one's
// storage (`parse` with a spare, as a listener that hands back its last packet does).
namespace {
// Shared by the parse probes, so the fresh and the spare variant differ in nothing but the flag.
// The spare is local: the first document of each call finds it empty, and later ones find what the
// document before them left.
std::size_t parse_rounds(const std::vector<std::string>& documents, bool into_spare) {
  flyvane_v2::Json spare;
  for (int r = 0; r < kRounds; ++r) {
    for (const auto& document : documents) {
      // Moving the spare into the call gives its storage away, so afterwards it must be refilled
      // before it is of use again. The empty braces in the middle only fill the argument that
      // stands before the spare.
      auto parsed = into_spare ? flyvane_v2::pyjson::parse(document, {}, std::move(spare))
                               : flyvane_v2::pyjson::parse(document);
      // The result is marked as used before its contents are moved into the spare; the other way
      // round, keep would look at a moved-from value.
      keep(parsed);
      // Only a successful parse has a value to hand back. After a failed one the spare stays as
      // the move left it, and the next document is parsed with that.
      if (into_spare && parsed.ok()) spare = std::move(*parsed);
    }
  }
  return static_cast<std::size_t>(kRounds) * documents.size();
}
}  // namespace

extern "C" [[gnu::noinline]] std::size_t probe_msfs_parse_spare() { return parse_rounds(msfs_fixture().lines, true); }

// Uses fresh storage for each document, while its twin below passes true over the same datagrams.
// The difference between the two is what handing back the last packet saves on large documents.
extern "C" [[gnu::noinline]] std::size_t probe_msfs_parse_worst60k(const std::vector<std::string>& datagrams) {
  return parse_rounds(datagrams, false);
}

extern "C" [[gnu::noinline]] std::size_t probe_msfs_parse_worst60k_spare(const std::vector<std::string>& datagrams) {
  return parse_rounds(datagrams, true);
}

extern "C" [[gnu::noinline]] std::size_t probe_xplane_pass(XPlaneTelemetryAdapter& adapter) {
  return xplane_rounds(adapter, kRounds);
}

// One item is a copy construction together with its destruction, because the copy goes out of
// scope at the end of each inner pass. The keep between them stops the compiler from removing the
// pair.
extern "C" [[gnu::noinline]] std::size_t probe_sample_copy_destroy(const std::vector<TelemetrySample>& samples) {
  for (int r = 0; r < kRounds; ++r) {
    for (const auto& sample : samples) {
      TelemetrySample copy(sample);
      keep(copy);
    }
  }
  return static_cast<std::size_t>(kRounds) * samples.size();
}

// The road to text through a mapping: to_dict builds a Json object, dumps writes it, and the
// temporary object is destroyed, all within the count. probe_sample_to_dict_text asks the sample
// for text directly and is the figure to set beside this one.
extern "C" [[gnu::noinline]] std::size_t probe_sample_dumps_to_dict(const std::vector<TelemetrySample>& samples) {
  for (int r = 0; r < kRounds; ++r) {
    for (const auto& sample : samples) {
      std::string text = flyvane_v2::pyjson::dumps(sample.to_dict());
      keep(text);
    }
  }
  return static_cast<std::size_t>(kRounds) * samples.size();
}

// No mapping is visible on this road: the sample returns its text in one call. The two wrappers
// below run this function over the samples of a single simulator.
extern "C" [[gnu::noinline]] std::size_t probe_sample_to_dict_text(const std::vector<TelemetrySample>& samples) {
  for (int r = 0; r < kRounds; ++r) {
    for (const auto& sample : samples) {
      std::string text = sample.to_dict_text();
      keep(text);
    }
  }
  return static_cast<std::size_t>(kRounds) * samples.size();
}

// The same text of one simulator's samples alone, to set beside that simulator's pass.
extern "C" [[gnu::noinline]] std::size_t probe_sample_to_dict_text_msfs(const std::vector<TelemetrySample>& samples) {
  // The wrapper only adds a name of its own for callgrind to switch on. What it calls is counted
  // as part of it, so the figure covers the whole loop plus one call.
  return probe_sample_to_dict_text(samples);
}

extern "C" [[gnu::noinline]] std::size_t probe_sample_to_dict_text_xplane(const std::vector<TelemetrySample>& samples) {
  return probe_sample_to_dict_text(samples);
}

// The MSFS listener's per-packet steps on the airliner datagrams of the recording (as
// bench_msfs_listener's airliner row), after a warm round.
extern "C" [[gnu::noinline]] std::size_t probe_msfs_listener_packet(flyvane_v2::core::MSFSUdpTelemetryListener& listener) {
  // The first half of the fixture's lines is taken as the airliner part, so the fixture must keep
  // those lines in front. main's warm-up uses the same half, which means the counted rounds bring
  // the listener no line it has not handled once.
  const auto& f = msfs_fixture();
  const std::size_t airliner = f.lines.size() / 2;
  for (int r = 0; r < kRounds; ++r) {
    // Walks the airliner half in order. The log drain after each round lies inside the count, so
    // the figure per packet contains its share of emptying up to 512 log entries.
    for (std::size_t i = 0; i < airliner; ++i) listener.process_datagram(f.lines[i], "127.0.0.1", 50000);
    (void)listener.drain_logs(512);
  }
  return static_cast<std::size_t>(kRounds) * airliner;
}

// The same with the beacon tracker installed as the window's listener has it.
extern "C" [[gnu::noinline]] std::size_t probe_msfs_listener_packet_beacon(
    flyvane_v2::core::MSFSUdpTelemetryListener& listener) {
  return probe_msfs_listener_packet(listener);
}

// The same with every tracker the window's listener factory installs (beacon and Fenix).
extern "C" [[gnu::noinline]] std::size_t probe_msfs_listener_packet_tracked(
    flyvane_v2::core::MSFSUdpTelemetryListener& listener) {
  return probe_msfs_listener_packet(listener);
}

// The budget replay's MSFS flight as the window's listener meets it: every tracker of the
// window's factory installed, the scripted flight's datagrams (each one's values moved on)
// 50 ms apart on the listener's clocks.
extern "C" [[gnu::noinline]] std::size_t probe_msfs_listener_flight(flyvane_v2::core::MSFSUdpTelemetryListener& listener,
                                                                    const std::vector<std::string>& datagrams,
                                                                    double& clock_sec) {
  // One pass, not kRounds: the flight moves forward in time, and playing it again would send the
  // values back to the start. The clock is advanced before each datagram, because the listener's
  // clock functions read clock_sec while that datagram is handled.
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    clock_sec += 0.05;
    listener.process_datagram(datagrams[i], "127.0.0.1", 50000);
    // Empties the listener's log now and then instead of after each packet. With 800 datagrams
    // this happens three times, after the 256th, the 512th and the 768th, and the work is part of
    // the count.
    if (i % 256 == 255) (void)listener.drain_logs(512);
  }
  return datagrams.size();
}

// One frame of the flight, 1/60 s after the last on the listener's clocks: each datagram
// decoded and its payload published for the next to copy, as the receive thread does.
std::size_t xplane_listener_frame(flyvane_v2::core::XPlaneUdpTelemetryListener& listener,
                                  const flyvane_bench::XPlaneFrame& frame, double& clock_sec) {
  // The clock moves once for the frame and not per datagram, so the datagrams of one frame are
  // decoded at the same moment. clock_sec belongs to the caller and is the variable that the
  // listener's clock functions read.
  clock_sec += 1.0 / 60.0;
  for (const std::string& datagram : frame.datagrams) {
    flyvane_v2::core::XPlaneDecodedPacket packet = listener.decode_packet(datagram);
    // A datagram that yields no payload publishes nothing, and the next one then builds on the
    // last payload that was adopted. Leaving out this step would make each datagram of the frame
    // start from the same old payload.
    if (packet.payload) listener.adopt_payload(packet.payload);
  }
  // Items are datagrams, not frames: a frame of three datagrams counts as three. The cold loops
  // add up the same number, so warm and cold figures can be compared directly.
  return frame.datagrams.size();
}

// The budget replay's X-Plane flight as the window's listener meets it (the Zibo profile, no
// audit): the scripted flight's frames in turn.
std::size_t xplane_listener_frames(flyvane_v2::core::XPlaneUdpTelemetryListener& listener,
                                   const std::vector<flyvane_bench::XPlaneFrame>& frames, double& clock_sec) {
  // Used by main to warm up, outside the count, and by probe_xplane_listener_flight for the
  // counted part. Both pass the same clock variable, so time runs on from one to the other without
  // a jump.
  std::size_t items = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    items += xplane_listener_frame(listener, frames[i], clock_sec);
    // Here the interval is in frames. A run of 1200 frames drains the log four times, after frames
    // 256, 512, 768 and 1024.
    if (i % 256 == 255) (void)listener.drain_logs(512);
  }
  return items;
}
extern "C" [[gnu::noinline]] std::size_t probe_xplane_listener_flight(
    flyvane_v2::core::XPlaneUdpTelemetryListener& listener, const std::vector<flyvane_bench::XPlaneFrame>& frames,
    double& clock_sec) {
  return xplane_listener_frames(listener, frames, clock_sec);
}

// What the machine's other work leaves of the caches between two wakeups of a listener at
// the real rates: nothing of its code or data. Run outside the counted functions, so that
// callgrind's cache simulation (--cache-sim=yes) counts only the misses of the work itself.
void empty_the_caches() {
  // The buffer holds 41,943,040 bytes and is static, so it is allocated and zeroed on the first
  // call only. It has to be larger than the simulated caches for the pass below to push out what
  // they hold.
  static std::vector<unsigned char> other_work(40U << 20U);
  // Writes one byte in each 64, the usual size of a cache line, which makes 655,360 touches for
  // the whole buffer. Touching the bytes between them would load no further lines.
  for (std::size_t at = 0; at < other_work.size(); at += 64) ++other_work[at];
  // Reading one element into a volatile variable makes the buffer's contents matter to the
  // program, so the loop of writes is not removed as dead work.
  volatile unsigned char sink = other_work[other_work.size() / 2];
  (void)sink;
}
// The first 300 wakeups of a flight, each after the caches were emptied: `wakeup(i)` handles
// the i-th and says how many items it took.
template <class Wakeup>
std::size_t cold_wakeups(Wakeup&& wakeup) {
  // The wakeup must accept the indices 0 to 299. The two callers have room for that: 800 MSFS
  // datagrams and 1200 X-Plane frames remain after their warm-up.
  std::size_t items = 0;
  for (std::size_t i = 0; i < 300; ++i) {
    // The caches are emptied before each wakeup and outside the probe function that the wakeup
    // calls. Moved into the probe, the 655,360 writes would swamp the work being measured.
    empty_the_caches();
    items += wakeup(i);
  }
  return items;
}

// One frame (its datagrams arrive together) or one MSFS packet with cold caches: the flight
// loops above, each wakeup counted on its own.
extern "C" [[gnu::noinline]] std::size_t probe_xplane_listener_flight_cold(
    flyvane_v2::core::XPlaneUdpTelemetryListener& listener, const flyvane_bench::XPlaneFrame& frame,
    double& clock_sec) {
  // Called 300 times by cold_wakeups, so callgrind switches on and off around each frame, and the
  // figure is the sum over those calls.
  return xplane_listener_frame(listener, frame, clock_sec);
}
extern "C" [[gnu::noinline]] std::size_t probe_msfs_listener_flight_cold(flyvane_v2::core::MSFSUdpTelemetryListener& listener,
                                                                         const std::string& datagram, double& clock_sec) {
  // The same clock step and call as in the loop of probe_msfs_listener_flight, for a single
  // datagram. It drains no log, so the periodic drain of the warm loop has no counterpart here.
  clock_sec += 0.05;
  listener.process_datagram(datagram, "127.0.0.1", 50000);
  return 1;
}

// The same steps on the Fenix datagrams of 12 KB and on the 60 KB worst case (as
// bench_msfs_listener's rows): what each extra byte and key costs.
std::size_t msfs_listener_datagrams(flyvane_v2::core::MSFSUdpTelemetryListener& listener,
                                    const std::vector<std::string>& datagrams) {
  // Replays the same datagrams kRounds times. Each round ends with a drain inside the count, so a
  // set with few datagrams carries a larger share of it per item.
  for (int r = 0; r < kRounds; ++r) {
    for (const std::string& datagram : datagrams) listener.process_datagram(datagram, "127.0.0.1", 50000);
    (void)listener.drain_logs(512);
  }
  return static_cast<std::size_t>(kRounds) * datagrams.size();
}

// This function and the four others that call msfs_listener_datagrams have identical bodies. What
// sets them apart is chosen in main: the datagrams, and the trackers installed in the listener's
// options before it is built.
extern "C" [[gnu::noinline]] std::size_t probe_msfs_listener_fenix(flyvane_v2::core::MSFSUdpTelemetryListener& listener,
                                                                   const std::vector<std::string>& datagrams) {
  return msfs_listener_datagrams(listener, datagrams);
}

extern "C" [[gnu::noinline]] std::size_t probe_msfs_listener_fenix_beacon(
    flyvane_v2::core::MSFSUdpTelemetryListener& listener, const std::vector<std::string>& datagrams) {
  return msfs_listener_datagrams(listener, datagrams);
}

extern "C" [[gnu::noinline]] std::size_t probe_msfs_listener_fenix_steady(
    flyvane_v2::core::MSFSUdpTelemetryListener& listener, const std::vector<std::string>& datagrams) {
  return msfs_listener_datagrams(listener, datagrams);
}

// The Fenix datagrams again with every tracker the window's listener factory installs: the
// beacon tracker and the Fenix coverage tracker in its slot.
extern "C" [[gnu::noinline]] std::size_t probe_msfs_listener_fenix_tracked(
    flyvane_v2::core::MSFSUdpTelemetryListener& listener, const std::vector<std::string>& datagrams) {
  return msfs_listener_datagrams(listener, datagrams);
}

extern "C" [[gnu::noinline]] std::size_t probe_msfs_listener_worst60k(
    flyvane_v2::core::MSFSUdpTelemetryListener& listener, const std::vector<std::string>& datagrams) {
  return msfs_listener_datagrams(listener, datagrams);
}

namespace {

// One recorded PMDG 737 packet recorded again and again by a coverage tracker of the
// members' size (151 sensors, 45 sourced): no material change, so no event is written.
struct CoveragePacket {
  flyvane_v2::Json payload;
  TelemetrySample sample;
  flyvane_v2::core::CoveragePacketArguments arguments;
};

// More rounds than kRounds because the coverage loops repeat one or a few packets instead of
// walking the whole fixture.
constexpr int kCoverageRounds = 200;

// Records identical arguments 200 times. main has already recorded them three times, so the
// tracker has met this packet before the count starts and what remains is the repeated case.
extern "C" [[gnu::noinline]] std::size_t probe_coverage_record_packet(
    flyvane_v2::core::ProfileSensorCoverageTracker& tracker, const flyvane_v2::core::CoveragePacketArguments& arguments) {
  for (int r = 0; r < kCoverageRounds; ++r) keep(tracker.record(arguments));
  return kCoverageRounds;
}

// The same packet under a profile the tracker does not cover: the profile gate refuses it.
extern "C" [[gnu::noinline]] std::size_t probe_coverage_refused_packet(
    flyvane_v2::core::ProfileSensorCoverageTracker& tracker, const flyvane_v2::core::CoveragePacketArguments& arguments) {
  // The body equals that of probe_coverage_record_packet; the refusal comes from the configured
  // profile that main puts into the arguments. A separate function gives the refused path its own
  // figure.
  for (int r = 0; r < kCoverageRounds; ++r) keep(tracker.record(arguments));
  return kCoverageRounds;
}

// The recorded Fenix packets (with their identity block, 12 KB each) handed to the beacon
// tracker one after another, as the listener hands each accepted packet: with the default
// interval most entries are not kept; with an interval of 0 every entry is kept. The
// listener's call, which answers only the duplicate flag.
struct BeaconPackets {
  std::vector<flyvane_v2::Json> payloads;
  std::vector<TelemetrySample> samples;
  flyvane_v2::Json resolution = flyvane_v2::Json{{"state", "on"},      {"source", "overlay"}, {"support", "supported"},
                                                 {"confidence", "high"}, {"reason", ""},        {"note", ""}};
};

constexpr int kBeaconRounds = 50;

// Shared by the warm-up and both counted variants. The epoch is a reference, so the counted run
// goes on from where the warm-up ended; starting again at the first value would send the tracker's
// time backwards.
std::size_t beacon_rounds(flyvane_v2::core::FenixBeaconDiagnosticsTracker& tracker, const BeaconPackets& packets,
                          double& epoch) {
  for (int r = 0; r < kBeaconRounds; ++r) {
    for (std::size_t i = 0; i < packets.payloads.size(); ++i) {
      // Packets arrive 0.05 s apart on the tracker's clock, which is 20 a second. The time is
      // handed in with each packet, so the spacing does not depend on how slowly the program runs
      // under callgrind.
      epoch += 0.05;
      // The packet refers to the payload, sample and resolution stored in packets instead of
      // owning them. The temporary lasts until the end of this statement, which is as long as the
      // call needs it.
      keep(tracker.record_packet_duplicate_active(flyvane_v2::core::FenixBeaconPacket{.payload = packets.payloads[i],
                                                                     .sender_ip = "127.0.0.1",
                                                                     .sender_port = 50000,
                                                                     .sample = &packets.samples[i],
                                                                     .beacon_resolution = &packets.resolution,
                                                                     .configured_profile = "fenix_a320",
                                                                     .profile_reason = "runtime_family_hint",
                                                                     .current_phase = "PREFLIGHT",
                                                                     .wall_epoch = epoch}));
    }
  }
  return static_cast<std::size_t>(kBeaconRounds) * packets.payloads.size();
}

extern "C" [[gnu::noinline]] std::size_t probe_beacon_record_packet(flyvane_v2::core::FenixBeaconDiagnosticsTracker& tracker,
                                                                    const BeaconPackets& packets, double& epoch) {
  return beacon_rounds(tracker, packets, epoch);
}

extern "C" [[gnu::noinline]] std::size_t probe_beacon_record_packet_kept(
    flyvane_v2::core::FenixBeaconDiagnosticsTracker& tracker, const BeaconPackets& packets, double& epoch) {
  // Identical to the function above it; main builds the tracker for this one with an unchanged
  // interval of 0.
  return beacon_rounds(tracker, packets, epoch);
}

using flyvane_bench::addon_coverage_members;
using flyvane_bench::install_beacon_tracker;
using flyvane_bench::install_window_trackers;

// A recorded Fenix packet, with the sample and switch diagnostics the listener made of it,
// recorded again and again by the Fenix tracker: no material change, so no event is written.
extern "C" [[gnu::noinline]] std::size_t probe_fenix_record_packet(
    flyvane_v2::core::FenixSensorCoverageTracker& tracker, const flyvane_v2::core::CoveragePacketArguments& arguments) {
  // The arguments point into objects that main took from a listener, so packet, sample and
  // diagnostics are a matching set and not assembled by hand.
  for (int r = 0; r < kCoverageRounds; ++r) keep(tracker.record(arguments));
  return kCoverageRounds;
}

// One recorded PMDG 737 packet fed to the seven add-on members as the listener feeds them:
// under "pmdg737" one member records it (no material change after warm-up) and six refuse;
// under "fenix" all seven refuse.
using AddonMembers = std::vector<std::shared_ptr<flyvane_v2::core::SensorCoverageMember>>;

// Offers the packet to each member in turn and leaves accepting or refusing to the member. The
// result counts packets, 200, and not member calls, which is why the refused variant multiplies
// it.
std::size_t addon_rounds(const AddonMembers& members, const flyvane_v2::core::CoveragePacketArguments& arguments) {
  for (int r = 0; r < kCoverageRounds; ++r) {
    for (const auto& member : members) member->feed_packet(arguments);
  }
  return kCoverageRounds;
}

extern "C" [[gnu::noinline]] std::size_t probe_addon_coverage_packet(
    const AddonMembers& members, const flyvane_v2::core::CoveragePacketArguments& arguments) {
  return addon_rounds(members, arguments);
}

extern "C" [[gnu::noinline]] std::size_t probe_addon_coverage_refused(
    const AddonMembers& members, const flyvane_v2::core::CoveragePacketArguments& arguments) {
  // With seven members this gives 200 times 7, or 1400 items, so the figure is the price of one
  // refusal. In the packet variant above an item is one packet offered to the whole group.
  return addon_rounds(members, arguments) * members.size();  // per refusal
}

// The PMDG 777 tracker on its three recorded packets in turn.
extern "C" [[gnu::noinline]] std::size_t probe_pmdg777_record_packet(
    flyvane_v2::core::Pmdg777SensorCoverageTracker& tracker,
    const std::vector<flyvane_v2::core::CoveragePacketArguments>& packets) {
  // Taking the packets in turn means the tracker meets a different packet on each call, unlike the
  // loops that repeat one packet. With three packets the count is 600.
  for (int r = 0; r < kCoverageRounds; ++r) {
    for (const auto& arguments : packets) keep(tracker.record(arguments));
  }
  return static_cast<std::size_t>(kCoverageRounds) * packets.size();
}

// The finished samples of one warm round through both adapters.
std::vector<TelemetrySample> finished_samples(MSFSTelemetryAdapter* msfs, XPlaneTelemetryAdapter* xplane) {
  std::vector<TelemetrySample> out;
  const auto& f = msfs_fixture();
  for (std::size_t i = 0; msfs != nullptr && i < f.packets.size(); ++i) {
    out.push_back(msfs->normalize_with_diagnostics(f.packets[i], f.profile_of(i)).sample);
  }
  if (xplane == nullptr) return out;
  for (const auto& p : xplane_payloads()) out.push_back(xplane->normalize_with_diagnostics(p.payload, p.profile).sample);
  return out;
}

// ---- navigation and FMA diagnostics ----
// The recorded MSFS packets with the connector's navigation, FBW FMA and FSLabs FCU blocks
// added, as the listeners hand them over, and the window's context of each.
struct NavPackets {
  std::vector<flyvane_v2::Json> packets;
  std::vector<flyvane_v2::Json> contexts;
};

// Builds one set of packets for four kinds of loop: navigation collector, runway collector, FMA
// tracker and FCU projection. The identifiers written here must agree with those the loops pass
// beside the packet, such as connector-alpha-01 and identity generation 3.
NavPackets nav_packets() {
  using flyvane_v2::Json;
  NavPackets out;
  const auto& f = msfs_fixture();
  for (std::size_t i = 0; i < f.packets.size(); ++i) {
    // A copy, because the blocks below are written into it and the fixture is shared with the
    // other loops.
    Json p = f.packets[i];
    p["connector_identity"] = flyvane_v2::pyjson::parse(R"({"connector_instance_id":"connector-alpha-01"})").value();
    // The identity generation and the adapter hint's generation are both 3. They have to change
    // together for the hint to go on belonging to the identity the packet names.
    p["aircraft_identity_generation"] = 3;
    p["aircraft_identity_refresh_state"] = "fresh";
    p["connector_adapter_hint"] = "fslabs_a321";
    p["connector_adapter_hint_generation"] = 3;
    p["msfs_nav_diagnostics"] = flyvane_v2::pyjson::parse(R"({"schema_version":"flyvane_v2.msfs_nav_connector_raw.v1",
      "sequence":1,"observed_at_utc":"2026-06-01T12:00:00Z","raw_nav":{"nav1_has_nav":true,"nav2_has_nav":true,
      "nav1_has_localizer":true,"nav2_has_localizer":false,"nav1_has_glideslope":true,"nav2_has_glideslope":false,
      "hsi_has_localizer":true,"hsi_cdi_valid":true,"hsi_gsi_valid":true,"gps_drives_nav1":false,
      "gps_is_approach_active":false,"autopilot_backcourse_hold":false,"nav1_ident":"IZRH","nav2_ident":"KLO",
      "hsi_station_ident":"IZRH","nav1_frequency_mhz":110.5,"nav2_frequency_mhz":114.85,"autopilot_nav_selected":1,
      "nav1_codes":6,"nav2_codes":0}})").value();
    // Replaces the fixed 1 of the text above, so each packet of a round has its own sequence
    // number. A second round starts again at 0.
    p["msfs_nav_diagnostics"]["sequence"] = static_cast<std::int64_t>(i);
    p["msfs_fma_diagnostics"] = flyvane_v2::pyjson::parse(R"({"raw_sources":{"L:A32NX_FMA_LATERAL_MODE":20,
      "L:A32NX_FMA_LATERAL_ARMED":2,"L:A32NX_FMA_VERTICAL_MODE":22,"L:A32NX_FMA_VERTICAL_ARMED":17}})").value();
    // A mode change every twelfth packet, as an approach brings them.
    if (i % 12 == 11) p["msfs_fma_diagnostics"]["raw_sources"]["L:A32NX_FMA_LATERAL_MODE"] = 30;
    // The generations 3 and 5 and the connector id in this block are the ones to keep in step with
    // the call in fcu_rounds, which passes 3 and 5 as its last arguments.
    p["msfs_fslabs_fcu_diagnostics"] = flyvane_v2::pyjson::parse(R"({"schema_version":"flyvane_v2.msfs_fslabs_fcu_raw.v1",
      "profile_generation":5,"identity_generation":3,"connector_instance_id":"connector-alpha-01",
      "observed_at_utc":"2026-06-01T12:00:00Z","raw_sources":{"L:FSL_FCU_HDG_MANAGED":1,"L:FSL_FCU_HDG_DASHED":0,
      "L:FSL_FCU_ALT_MANAGED":1,"L:FSL_FCU_SPD_MANAGED":1,"L:FSL_FCU_SPD_DASHED":1,"L:FSL_FCU_VS_DASHED":1,
      "L:FSL_FCU_TRKFPA":0,"L:FSL_FCU_MACH_MODE":0,"L:VC_GSLD_FCU_LOC_Brt_Lt":0.0,"L:VC_GSLD_FCU_APPR_Brt_Lt":1.0,
      "L:VC_GSLD_FCU_AP1_Brt_Lt":1.0,"L:VC_GSLD_FCU_AP2_Brt_Lt":0.0,"L:VC_GSLD_FCU_ATHR_Brt_Lt":1.0,
      "L:VC_GSLD_FCU_EXPED_Brt_Lt":0.0}})").value();
    Json context = Json::object();
    context["aircraft"] = p.value("TITLE", "");
    for (const char* key : {"lat", "lon", "alt_msl_ft", "alt_agl_ft", "ias_kts", "gs_kts"}) {
      // A key the packet lacks is stored as null instead of being left out, so each context has
      // the same set of keys whatever aircraft the packet came from.
      context[key] = p.contains(key) ? p[key] : Json();
    }
    context["on_ground"] = p.value("on_ground", false);
    context["profile_generation"] = 2;
    // The packet is moved out only now because the context above was read from it. Moving it
    // earlier would leave the context with nothing to read.
    out.packets.push_back(std::move(p));
    out.contexts.push_back(std::move(context));
  }
  return out;
}

// The forensic samples of the recorded MSFS and X-Plane samples: each sample's mapping with
// a logical time of its own (20 Hz), as the dispatch envelope carries it.
std::vector<flyvane_v2::Json> forensic_samples(const std::vector<TelemetrySample>& samples) {
  std::vector<flyvane_v2::Json> out;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    out.push_back(samples[i].to_dict());
    out.back()["logical_ts"] = 0.05 * static_cast<double>(i);
  }
  return out;
}

flyvane_v2::core::msfs_nav_diagnostics::MsfsNavDiagnosticCollector nav_collector(double& clock) {
  flyvane_v2::core::msfs_nav_diagnostics::CollectorOptions options;
  // The clock function refers to the caller's variable, so advancing that variable moves the
  // collector's time. The variable must outlive the collector.
  options.clock = [&clock] { return clock; };
  // Without its worker thread the collector does its work on the calling thread alone, and the
  // instruction count does not depend on how threads happen to be scheduled.
  options.start_worker = false;
  // The collector is created directly in the caller's variable, since returning a fresh temporary
  // involves no copy or move in C++17 and later.
  return flyvane_v2::core::msfs_nav_diagnostics::MsfsNavDiagnosticCollector(std::move(options));
}

// step_sec alone decides which path is measured: 0.0 freezes the collector's clock, 1.0 moves it a
// second per packet. Everything else in the observation is the same for both.
std::size_t nav_observe_rounds(flyvane_v2::core::msfs_nav_diagnostics::MsfsNavDiagnosticCollector& collector,
                               const NavPackets& nav, double& clock, double step_sec) {
  const flyvane_v2::Json profile("fbw_a32nx");
  for (int r = 0; r < kRounds; ++r) {
    for (std::size_t i = 0; i < nav.packets.size(); ++i) {
      // A new observation for each packet, so filling it in is part of the counted work. Its
      // pointers lead to the profile above and to the two lists in nav, which stay alive during
      // the call.
      flyvane_v2::core::msfs_nav_diagnostics::NavObservation o;
      o.session_active = true;
      o.session_id = "sess-0123456789abcdef0123456789abcdef";
      o.flight_id = "4711";
      o.client_version = "2.4.147";
      o.phase = "approach";
      o.profile = &profile;
      o.raw_payload = &nav.packets[i];
      o.context = &nav.contexts[i];
      // The step is taken before the call, so the packet is judged at the new time. With a step of
      // 1.0 and a clock starting at 1000.0, the first packet is observed at 1001.0.
      clock += step_sec;
      keep(collector.observe(o));
    }
  }
  return static_cast<std::size_t>(kRounds) * nav.packets.size();
}

// Approach, unchanged navigation, the cadence not due (the listener's 20 Hz between beats).
extern "C" [[gnu::noinline]] std::size_t probe_nav_observe_idle(
    flyvane_v2::core::msfs_nav_diagnostics::MsfsNavDiagnosticCollector& collector, const NavPackets& nav,
    double& clock) {
  // The clock stands where the warm-up in main left it, at the time of the last sample that was
  // built, so no time passes between that sample and these packets.
  return nav_observe_rounds(collector, nav, clock, 0.0);
}

// Approach, each packet due by the cadence: every call builds a sample (and every 20th cuts a batch).
extern "C" [[gnu::noinline]] std::size_t probe_nav_observe_sample(
    flyvane_v2::core::msfs_nav_diagnostics::MsfsNavDiagnosticCollector& collector, const NavPackets& nav,
    double& clock) {
  return nav_observe_rounds(collector, nav, clock, 1.0);
}

// The runway geometry collector's per-sample common path on the Tk thread: an MSFS packet
// without a result block, in cruise, in a tracked session (no copy of the packet).
class IdleRunwayControl final : public flyvane_v2::core::runway_geometry_diagnostics::MsfsRunwayControl {
 public:
  // Answers any request with success and an empty text and starts nothing. It keeps no state,
  // which lets one constant instance serve each observation.
  flyvane_v2::core::runway_geometry_diagnostics::MsfsControlResult request_runway_geometry(
      std::string_view, std::string_view, std::string_view) const override {
    return {true, ""};
  }
};

// Gives the collector the same session, flight, arrival and aircraft each time; only the raw
// packet changes. The warm-up in main uses the same values, so the counted calls bring no new
// session to take up.
std::size_t runway_observe_rounds(flyvane_v2::core::runway_geometry_diagnostics::RunwayGeometryDiagnosticCollector& collector,
                                  const NavPackets& nav) {
  // Created on the first call, which is the warm-up, so its allocation stays out of the count.
  // Later calls only copy the shared pointer into the observation.
  static const auto control = std::make_shared<const IdleRunwayControl>();
  const flyvane_v2::Json aircraft("FBW A320");
  const flyvane_v2::Json generation(7);
  for (int r = 0; r < kRounds; ++r) {
    for (const flyvane_v2::Json& packet : nav.packets) {
      flyvane_v2::core::runway_geometry_diagnostics::Observation o;
      o.session_active = true;
      o.session_id = "sess-0123456789abcdef0123456789abcdef";
      o.flight_id = "4711";
      o.client_version = "2.4.147";
      o.simulator = "msfs";
      o.arrival_icao = "LSZH";
      o.aircraft = &aircraft;
      o.profile = "fbw_a32nx";
      o.profile_confidence = "";
      o.connector_generation = &generation;
      o.connector_instance_id = "connector-alpha-01";
      o.aircraft_identity_generation = 3;
      o.profile_generation = 2;
      o.msfs_request = control;
      // The cruise phase keeps the loop on the quiet path. Another phase could give the collector
      // reason to make a request and would measure something else.
      o.phase = "cruise";
      o.raw_payload = &packet;
      keep(collector.observe(o));
    }
  }
  return static_cast<std::size_t>(kRounds) * nav.packets.size();
}

extern "C" [[gnu::noinline]] std::size_t probe_runway_observe_idle(
    flyvane_v2::core::runway_geometry_diagnostics::RunwayGeometryDiagnosticCollector& collector, const NavPackets& nav) {
  return runway_observe_rounds(collector, nav);
}

// The side tables that go with each FMA observation: every source of the FBW list is marked fresh
// and proven with an age of 35.0. They are filled once before the loops, so the tracker's figure
// does not include building them.
struct FmaInputs {
  flyvane_v2::Json freshness = flyvane_v2::Json::object();
  flyvane_v2::Json presence = flyvane_v2::Json::object();
  flyvane_v2::Json ages = flyvane_v2::Json::object();
  FmaInputs() {
    for (const std::string_view source : flyvane_v2::core::nav_fma_automatic::FBW_SOURCES) {
      freshness[std::string(source)] = "FRESH";
      presence[std::string(source)] = "PROVEN";
      ages[std::string(source)] = 35.0;
    }
  }
};

// The context is filled once per call and only its sequence and time change per packet. sequence
// is a reference shared by warm-up and counted run, so neither number repeats or falls back
// between the two.
std::size_t fma_rounds(flyvane_v2::core::nav_fma_automatic::AutomaticNavFmaTracker& tracker, const NavPackets& nav,
                       const FmaInputs& inputs, std::int64_t& sequence) {
  flyvane_v2::core::nav_fma_automatic::SourceContext context{"msfs", "fbw_a32nx"};
  context.operational_session_id = "sess-0123456789abcdef0123456789abcdef";
  context.source_generation = 1;
  context.identity_generation = 3;
  context.profile_generation = 2;
  context.connector_instance_id = "connector-alpha-01";
  context.age_basis = "connector_monotonic_and_receive_utc";
  for (int r = 0; r < kRounds; ++r) {
    for (const flyvane_v2::Json& packet : nav.packets) {
      ++sequence;
      context.source_sample_sequence = sequence;
      // The time is derived from the sequence, 50,000,000 ns a step: sequence 1 is 0.05 s and
      // sequence 20 is one second. The two values therefore cannot drift apart.
      context.sample_monotonic_ns = sequence * 50'000'000;  // 20 Hz
      // Takes the raw values from the block that nav_packets added. Most packets repeat the last
      // mode and each twelfth brings another, so the count mixes steady observations with changes.
      keep(tracker.observe(context, packet["msfs_fma_diagnostics"]["raw_sources"],
                           {&inputs.freshness, &inputs.presence, &inputs.ages, nullptr}));
    }
  }
  return static_cast<std::size_t>(kRounds) * nav.packets.size();
}

// The NAV/FMA research probe on a 600-index RREF cycle: four datagrams of 150 values, each
// carrying all 33 candidates among 117 other datarefs, at 60 Hz. Between counted runs the
// probe is stopped and started again (not counted) so its writer drains the queue and the
// admissions counted are those of a queue with room, as at the real rate.
struct ProbeCycle {
  std::vector<std::pair<std::int64_t, std::string>> index;
  std::vector<std::vector<std::pair<std::int64_t, double>>> datagrams;
  ProbeCycle() {
    const auto& candidates = flyvane_v2::core::nav_fma_probe::CANDIDATES();
    for (std::int64_t i = 1; i <= 600; ++i) {
      const std::size_t slot = static_cast<std::size_t>(i - 1);
      // Wire indices start at 1 and slots at 0. Each 18th slot takes the next candidate while
      // there are any left: slot 0 is candidate 0 at index 1, slot 18 is candidate 1 at index 19,
      // and candidate 32 lands on index 577. The remaining indices get made-up names.
      index.emplace_back(i, slot % 18 == 0 && slot / 18 < candidates.size() ? candidates[slot / 18].dataref
                                                                              : "sim/bench/dataref_" + std::to_string(i));
    }
    for (std::int64_t d = 0; d < 4; ++d) {
      std::vector<std::pair<std::int64_t, double>> values;
      // Inverts the layout of the table: candidate c has the wire index 18 c + 1, so candidate 2
      // is at 37. If the spacing of 18 is changed above, it must be changed here and in the filter
      // below.
      for (std::size_t c = 0; c < candidates.size(); ++c) values.emplace_back(static_cast<std::int64_t>(c * 18 + 1), 1.0);
      // The loop ends when the datagram holds 150 values and not at a fixed index. With 33
      // candidates it adds 117 others.
      for (std::int64_t i = 1; values.size() < 150; ++i) {
        const std::int64_t idx = d * 150 + i;
        // Skips the candidates' indices, which the datagram already carries. For the first
        // datagram the fillers run from 2 to 124, leaving out 19, 37, 55, 73, 91 and 109. Index
        // 595 passes the first half of the test but lies beyond the last candidate, so it counts
        // as a filler.
        if ((idx - 1) % 18 != 0 || (idx - 1) / 18 >= static_cast<std::int64_t>(candidates.size())) values.emplace_back(idx, 0.25);
      }
      datagrams.push_back(std::move(values));
    }
  }
};

// With 33 candidates this allows for 1848 changes in one counted call. Raising it can fill the
// probe's queue before the stop that lets the writer catch up.
constexpr int kProbeDatagrams = 56;  // within the queue's room for 33 changes each

// Runs in three roles: warm-up, sending the first values after a restart, and the counted call.
// mono and flip are references, so time rises across all of them and the alternation goes on where
// it stopped.
std::size_t probe_rounds(flyvane_v2::core::NavFmaProbe& probe, const ProbeCycle& cycle, std::int64_t& mono,
                         bool changing, double& flip) {
  flyvane_v2::core::NavFmaProbePacket packet;
  packet.utc_timestamp = "2026-12-29T10:00:00.123456Z";
  packet.source_generation = 1;
  packet.identity_generation = 1;
  packet.profile_generation = 1;
  packet.resolved_profile = "zibo";
  packet.aircraft_icao = "B738";
  std::vector<std::pair<std::int64_t, double>> values;
  for (int n = 0; n < kProbeDatagrams; ++n) {
    const auto& datagram = cycle.datagrams[static_cast<std::size_t>(n) % cycle.datagrams.size()];
    // Copies the prepared datagram so that the overwriting below does not touch the cycle. It
    // reuses the vector's storage after the first pass and is done in the unchanged mode too, so
    // both variants pay for it.
    values = datagram;
    if (changing) {
      // flip goes back and forth between 0 and 1, and candidate c is given flip + c: candidate 5
      // reads 6, then 5, then 6. Since each datagram carries each candidate, two datagrams in a
      // row differ in all 33.
      flip = 1.0 - flip;
      for (std::size_t c = 0; c < 33; ++c) values[c].second = flip + static_cast<double>(c);
    }
    // One sixtieth of a second in nanoseconds, rounded. It is added before the packet is stamped,
    // so each packet has a later time than the one before, also across calls.
    mono += 16'666'667;
    packet.monotonic_ns = mono;
    probe.observe_packet(values, cycle.index, packet);
  }
  return kProbeDatagrams;
}

extern "C" [[gnu::noinline]] std::size_t probe_nav_fma_probe_unchanged(flyvane_v2::core::NavFmaProbe& probe,
                                                                      const ProbeCycle& cycle, std::int64_t& mono,
                                                                      double& flip) {
  // Passes false, so the candidates keep the 1.0 they have in the cycle, the same values that main
  // sends just before. The twin below passes true.
  return probe_rounds(probe, cycle, mono, false, flip);
}

extern "C" [[gnu::noinline]] std::size_t probe_nav_fma_probe_changing(flyvane_v2::core::NavFmaProbe& probe,
                                                                     const ProbeCycle& cycle, std::int64_t& mono,
                                                                     double& flip) {
  return probe_rounds(probe, cycle, mono, true, flip);
}

// The writer's per-line work: the line, and the buffered write.
std::size_t probe_line_rounds(const std::vector<flyvane_v2::core::nav_fma_probe::ProbeEvent>& events, std::FILE* file) {
  for (const auto& event : events) {
    // The encoder may decline an event, but the line is used without a check. Events passed to
    // this loop must therefore be ones it can encode; main builds them with finite values.
    const std::optional<std::string> line = flyvane_v2::core::nav_fma_probe::encode_event_line(event);
    std::fwrite(line->data(), 1, line->size(), file);
  }
  return events.size();
}

extern "C" [[gnu::noinline]] std::size_t probe_nav_fma_probe_line(
    const std::vector<flyvane_v2::core::nav_fma_probe::ProbeEvent>& events, std::FILE* file) {
  return probe_line_rounds(events, file);
}

extern "C" [[gnu::noinline]] std::size_t probe_fma_tracker_observe(
    flyvane_v2::core::nav_fma_automatic::AutomaticNavFmaTracker& tracker, const NavPackets& nav,
    const FmaInputs& inputs, std::int64_t& sequence) {
  return fma_rounds(tracker, nav, inputs, sequence);
}

// The session id, the numbers and the profile are the same on each call; only the packet changes.
// The 3 and the 5 match the identity and profile generation written into the FCU block by
// nav_packets, so the block belongs to the context it is projected in.
std::size_t fcu_rounds(flyvane_v2::core::fslabs_fcu_diagnostics::FslabsFcuCapture& capture, const NavPackets& nav) {
  for (int r = 0; r < kRounds; ++r) {
    for (const flyvane_v2::Json& packet : nav.packets) {
      keep(capture.project(packet, "fslabs_a321", "sess-0123456789abcdef0123456789abcdef", 1, 3, 5));
    }
  }
  return static_cast<std::size_t>(kRounds) * nav.packets.size();
}

extern "C" [[gnu::noinline]] std::size_t probe_fcu_project(
    flyvane_v2::core::fslabs_fcu_diagnostics::FslabsFcuCapture& capture, const NavPackets& nav) {
  return fcu_rounds(capture, nav);
}

// Projection alone, without a recorder. Set beside probe_forensic_prepare it shows how much of
// that loop is observing and draining.
extern "C" [[gnu::noinline]] std::size_t probe_forensic_project(const std::vector<flyvane_v2::Json>& samples) {
  for (int r = 0; r < kRounds; ++r) {
    for (const auto& sample : samples) keep(flyvane_v2::core::forensic::project(sample));
  }
  return static_cast<std::size_t>(kRounds) * samples.size();
}

// project, Recorder.observe and the drain after an admission: one telemetry point's share of
// the delivery's prepare (the spool write is not counted).
extern "C" [[gnu::noinline]] std::size_t probe_forensic_prepare(const std::vector<flyvane_v2::Json>& samples) {
  for (int r = 0; r < kRounds; ++r) {
    // A new recorder for each round, because the samples' logical times start again at 0. A
    // recorder kept from the round before would meet a time earlier than the last one it saw.
    // Creating it is part of the count.
    flyvane_v2::core::forensic::Recorder recorder;
    for (const auto& sample : samples) {
      // Only an admitted sample is followed by a drain. The item count still covers the samples
      // offered, so the figure is an average over admitted and refused ones.
      if (recorder.observe(sample)) keep(recorder.drain());
    }
  }
  return static_cast<std::size_t>(kRounds) * samples.size();
}

// The capability matrix of each recorded sample as the beacon evidence builds it: identity,
// profile data, switch health and the sample, then its mapping form.
struct CapabilityInputs {
  flyvane_v2::Json identity;
  flyvane_v2::Json profile_data;
  flyvane_v2::Json switch_health;
};

CapabilityInputs capability_inputs() {
  CapabilityInputs in;
  // The identity names an MSFS aircraft and is used for the X-Plane samples as well, since the
  // same inputs serve the whole list.
  in.identity = *flyvane_v2::pyjson::parse(R"({"simulator":"msfs","aircraft_family":"b737","confidence":"high"})");
  in.profile_data = *flyvane_v2::pyjson::parse(
      R"({"name":"pmdg737","category":"airliner","disabled_checks":[],"limits":{},)"
      R"("metadata":{"simulator":"msfs","msfs_overlay":{"signals":{"beacon_on":{"support":"supported"}}}}})");
  in.switch_health = *flyvane_v2::pyjson::parse(
      R"({"beacon_on":{"state":"on","selected_source":"sim/cockpit2/switches/beacon_on","support":"supported",)"
      R"("confidence":"high"},"strobe_on":{"state":"off","source":"generic","support":"supported","confidence":"high"}})");
  return in;
}

// With a part: the live score's beacon evidence road, which asks for its part without
// profile data.
std::size_t capability_build_rounds(const std::vector<TelemetrySample>& samples, const CapabilityInputs& in,
                                   int rounds, const flyvane_v2::core::CapabilityMatrixPart* part = nullptr) {
  for (int r = 0; r < rounds; ++r) {
    for (const TelemetrySample& sample : samples) {
      flyvane_v2::core::CapabilityMatrixInputs inputs;
      inputs.identity = &in.identity;
      // The key follows the simulator of each sample, so the MSFS and the X-Plane samples in one
      // list go through different profiles.
      inputs.profile_key = sample.sim == "msfs" ? "pmdg737" : "zibo";
      inputs.simulator = sample.sim;
      inputs.profile_data = part == nullptr ? &in.profile_data : nullptr;
      inputs.runtime_switch_health = &in.switch_health;
      // The inputs only point at the sample and the shared documents. They are rebuilt for each
      // sample, and that small cost is in the count.
      inputs.runtime_sample = &sample;
      flyvane_v2::Json document = part == nullptr ? flyvane_v2::core::build_capability_matrix(inputs).to_dict()
                                                  : flyvane_v2::core::build_capability_matrix_part(inputs, *part);
      keep(document);
    }
  }
  return static_cast<std::size_t>(rounds) * samples.size();
}

extern "C" [[gnu::noinline]] std::size_t probe_capability_build(const std::vector<TelemetrySample>& samples,
                                                                 const CapabilityInputs& in) {
  return capability_build_rounds(samples, in, kRounds);
}

extern "C" [[gnu::noinline]] std::size_t probe_capability_beacon_part(const std::vector<TelemetrySample>& samples,
                                                                       const CapabilityInputs& in) {
  return capability_build_rounds(samples, in, kRounds, &flyvane_v2::core::live_score::beacon_capability_part());
}

// The runtime observation overlay alone over the full sensor map of each recorded sample;
// `maps` holds a fresh base map per sample and round, made before the count.
extern "C" [[gnu::noinline]] std::size_t probe_capability_runtime_overlay(
    const std::vector<TelemetrySample>& samples, std::vector<flyvane_v2::core::SensorCapabilityMap>& maps,
    const flyvane_v2::Json& context) {
  namespace sc = flyvane_v2::core::sensor_capabilities;
  for (int r = 0; r < kRounds; ++r) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Each map is used once, because the overlay changes it in place and a second use would
      // start from an altered map. The index runs by round, then sample: with 10 samples, round 2
      // and sample 3 take map 23. The list must hold at least kRounds maps per sample.
      flyvane_v2::core::SensorCapabilityMap& sensors = maps[r * samples.size() + i];
      // The reader belongs to one sample, so a new one is made for each, and whatever it works out
      // about the sample is paid for inside the count.
      sc::SampleReader reader(&samples[i]);
      sc::apply_runtime_observations(sensors, reader, context);
      keep(sensors);
    }
  }
  return static_cast<std::size_t>(kRounds) * samples.size();
}

extern "C" [[gnu::noinline]] std::size_t probe_forensic_batch_id(const flyvane_v2::Json& batch) {
  constexpr int kBatchRounds = 16;
  // One item is both calls, normalising the batch and deriving its id. The rounds are few because
  // the batch is as full as forensic_full_batch can make it.
  for (int r = 0; r < kBatchRounds; ++r) {
    keep(flyvane_v2::core::forensic::normalize_batch(batch));
    keep(flyvane_v2::core::forensic::batch_id("1234567", "session-1", batch));
  }
  return kBatchRounds;
}

// As many projected rows as one batch holds.
flyvane_v2::Json forensic_full_batch(const std::vector<flyvane_v2::Json>& samples) {
  namespace fx = flyvane_v2::core::forensic;
  // Finds the limit by trial instead of knowing it: rows are added one at a time until the batch
  // is no longer accepted. With too few samples to reach the limit, the batch simply holds them
  // all.
  flyvane_v2::Json batch = flyvane_v2::Json::object();
  batch["schema"] = fx::SCHEMA;
  batch["events"] = flyvane_v2::Json::array();
  batch["dropped"] = 0;
  for (const auto& sample : samples) {
    batch["events"].push_back(*fx::project(sample));
    // Checks the whole batch after each new row, so the cost grows with its length. It runs while
    // the argument for the probe is being prepared and is not counted.
    if (!fx::normalize_batch(batch)) {
      // Takes back the row that went over the limit, so the batch returned is the last one that
      // was accepted.
      batch["events"].erase(batch["events"].size() - 1);
      break;
    }
  }
  return batch;
}

// The eleven-key summary of a capability document.
extern "C" [[gnu::noinline]] std::size_t probe_capability_summary(const std::vector<flyvane_v2::Json>& documents) {
  // Reads finished documents, so building the matrix is outside this figure and only picking the
  // summary out of it is counted.
  for (int r = 0; r < kRounds; ++r) {
    for (const flyvane_v2::Json& document : documents) {
      flyvane_v2::Json summary = flyvane_v2::core::summarize_capability_matrix(document);
      keep(summary);
    }
  }
  return static_cast<std::size_t>(kRounds) * documents.size();
}

// The window's side of a per-point capability summary request: settings, profile and
// simulator as a window gives them, and the registry's build.
class CapabilityProbeWindow final : public flyvane_v2::launcher::DetectionMetadataWindow {
 public:
  // Public so that main can set the simulator mode and pass the same settings object to the
  // metadata. collected_settings returns a copy of it.
  flyvane_v2::core::LauncherSettings settings{};
  flyvane_v2::core::LauncherSettings collected_settings() override { return settings; }
  bool has_detection_tracker() override { return false; }
  // Answers with an empty object, so no detection result adds to the summary or changes between
  // calls.
  flyvane_v2::core::AircraftDetectionSummary aircraft_detection_summary(
      const flyvane_v2::core::LauncherSettings&, const flyvane_v2::core::ListenerPayload&) override {
    return flyvane_v2::core::AircraftDetectionSummary(std::make_shared<const flyvane_v2::Json>(flyvane_v2::Json::object()));
  }
  std::string effective_active_profile_name(const flyvane_v2::core::LauncherSettings&) override { return "pmdg737"; }
  std::optional<std::string> current_source_key(const flyvane_v2::core::LauncherSettings&) override { return "msfs"; }
  const flyvane_v2::core::ProfileLoader* profile_loader() override { return nullptr; }
  flyvane_v2::Json sensor_debug_aircraft_detection_details(const flyvane_v2::core::ListenerPayload&, std::string_view,
                                                           std::optional<std::string_view>) override {
    return flyvane_v2::Json::object();
  }
  // Returns an empty builder: this window brings no builder of its own.
  flyvane_v2::launcher::CapabilityMatrixBuilder capability_matrix_builder() override { return {}; }
};

// The session context's and the runtime detection metadata's summary request at each
// telemetry point: equal inputs, so each is handed the kept answer.
extern "C" [[gnu::noinline]] std::size_t probe_capability_point_summary(
    flyvane_v2::launcher::DetectionMetadata& metadata, const flyvane_v2::core::LauncherSettings& settings,
    const flyvane_v2::Json& identity) {
  // The 200 calls pass the same settings, the same identity and nothing for the last two
  // arguments. Any difference between calls would turn the measurement into one of building the
  // summary.
  constexpr int kPoints = 200;
  for (int i = 0; i < kPoints; ++i) {
    flyvane_v2::Json summary = metadata.sensor_capability_summary_metadata(&settings, &identity, std::nullopt, nullptr);
    keep(summary);
  }
  return kPoints;
}

}  // namespace

// ---- the X-Plane ToLiss detection and the window's X-Plane coverage feed ----

constexpr int kXPlaneCoverageRounds = 100;

// The recorded ToLiss A320 payload (329 keys).
const flyvane_bench::XPlanePayload& toliss_bench_payload() {
  // Returns the first payload recorded under the profile name toliss, by reference and not as a
  // copy. If there is none it throws, so the program ends without printing a count instead of
  // measuring the wrong payload.
  for (const auto& p : xplane_payloads()) {
    if (p.profile == "toliss") return p;
  }
  throw std::runtime_error("no ToLiss payload in the fixture");
}

extern "C" [[gnu::noinline]] std::size_t probe_toliss_profile_detection(const flyvane_v2::Json& payload) {
  // Runs the detection on the same payload each time. main has called it once already, so anything
  // it sets up on first use lies outside the count.
  for (int r = 0; r < kXPlaneCoverageRounds; ++r) keep(flyvane_v2::core::resolve_toliss_profile_detection(payload));
  return kXPlaneCoverageRounds;
}

// What the coverage set gets on each tick. payload and sample are plain pointers to objects in
// main, which must outlive the tick. The decision and the application record both name toliss; if
// one is changed the other has to follow, or the tick describes two different aircraft.
struct XPlaneCoverageTick {
  const flyvane_v2::Json* payload;
  const TelemetrySample* sample;
  flyvane_v2::core::AircraftProfileDecision decision{"default", "toliss", "toliss", false};
  flyvane_v2::Json application = flyvane_v2::Json{{"applied_overlay_profile", "toliss"}, {"listener_profile", "toliss"},
                                                  {"effective_profile", "toliss"},       {"consistency", "consistent"},
                                                  {"state", "active"},                   {"generation", 1}};
};

// One tick's feed of the seven trackers, the ToLiss A32x one recording.
extern "C" [[gnu::noinline]] std::size_t probe_xplane_coverage_tick(flyvane_v2::core::XPlaneSensorCoverageSet& set,
                                                                    flyvane_v2::core::ObservationalGuard& guard,
                                                                    const XPlaneCoverageTick& tick) {
  // One item is a whole tick over the set and not one tracker's share of it.
  for (int r = 0; r < kXPlaneCoverageRounds; ++r) {
    set.record(guard, tick.decision, &tick.application, tick.payload, tick.sample, nullptr);
  }
  return kXPlaneCoverageRounds;
}

// One member of another aircraft refusing the same packet.
extern "C" [[gnu::noinline]] std::size_t probe_xplane_coverage_refused(flyvane_v2::core::Ff777SensorCoverageTracker& tracker,
                                                                       const flyvane_v2::core::CoveragePacketArguments& arguments) {
  // Feeds a tracker for another aircraft with the ToLiss packet, so the figure is what a tracker
  // costs on a flight that does not concern it.
  for (int r = 0; r < kXPlaneCoverageRounds; ++r) tracker.feed_packet(arguments);
  return kXPlaneCoverageRounds;
}

// Pilot chat: the server-frame gate against the plain parse of the same 4 KiB frame, and the
// composer normaliser against ICU's NFC of the same 500 characters.
constexpr int kChatRounds = 200;

extern "C" [[gnu::noinline]] std::size_t probe_chat_parse_frame(const std::string& frame) {
  // Parses the same frame again each time and destroys the result within the round. The plain
  // parse below has the same shape, so the difference between the two figures is what the gate
  // adds to reading the JSON.
  for (int i = 0; i < kChatRounds; ++i) keep(flyvane_v2::core::parse_server_frame(frame));
  return kChatRounds;
}

extern "C" [[gnu::noinline]] std::size_t probe_chat_json_parse(const std::string& frame) {
  for (int i = 0; i < kChatRounds; ++i) keep(flyvane_v2::pyjson::parse(frame));
  return kChatRounds;
}

extern "C" [[gnu::noinline]] std::size_t probe_chat_normalize(const std::string& text) {
  // Takes the same text and number of rounds as the ICU loop below, so the two figures can be
  // divided by each other directly.
  for (int i = 0; i < kChatRounds; ++i) keep(flyvane_v2::core::normalize_message_text(std::string_view(text)));
  return kChatRounds;
}

extern "C" [[gnu::noinline]] std::size_t probe_chat_icu_nfc(const std::string& text) {
  for (int i = 0; i < kChatRounds; ++i) keep(flyvane_v2::text::nfc(text));
  return kChatRounds;
}

namespace {

// A connector's definition-delivery block as the MSFS connector sends it.
flyvane_v2::Json bench_delivery_block() {
  // Its values fit together: the block is sent 2 ms after its callback, at 1234.502 against
  // 1234.5, and the connection and aircraft generations 3 and 5 are the ones main uses for the
  // sample in the payload_fields loop.
  return *flyvane_v2::pyjson::parse(R"({"contract": "msfs_definition_delivery_v1", "definition": "Telemetry_ONCE_DEFAULT_v1",
    "clock": "msfs_absolute_seconds", "instance": "3f2a9c1e-7b4d-4e8a-9c61-2d5b8e0f4a17", "segment": "s",
    "callback_utc": "2026-12-19T08:00:00.125Z", "profile": "fenix", "connection_generation": 3,
    "aircraft_generation": 5, "sequence": 4711, "sim_time": 63900000000.25, "simulation_rate": 1.0,
    "callback_monotonic_sec": 1234.5, "send_monotonic_sec": 1234.502, "paused": false, "slew": false,
    "fields": {"ias_kts": 138.5, "vs_fpm": -720.0, "bank_deg": 1.5, "radio_alt_ft": 950.0, "height_agl_ft": 948.0,
      "on_ground": 0, "gear_handle": 1, "gear_position_nose": 100.0, "gear_position_left": 100.0,
      "gear_position_right": 100.0, "vertical_g": 1.02}})");
}

}  // namespace

namespace {

// Evidence collaborators that record nothing: what the listener's pass costs without the
// MSFS evidence chain, to set the chain's own figure apart.
class BenchSilentDelivery final : public flyvane_v2::core::msfs_definition_delivery::DeliveryTracker {
 public:
  // Reports no delivery for any packet. The arguments are not looked at, which is what makes the
  // true returned by answers_alike correct.
  std::optional<flyvane_v2::Json> observe(const flyvane_v2::Json&,
                                          const flyvane_v2::core::msfs_definition_delivery::DeliveryContext&) override {
    return std::nullopt;
  }
  [[nodiscard]] bool answers_alike() const noexcept override { return true; }
};
class BenchSilentFrames final : public flyvane_v2::core::FrameContinuity {
 public:
  flyvane_v2::Json observe_frame(const TelemetrySample&, const flyvane_v2::Json&, const flyvane_v2::Json&, double,
                                 std::optional<double>) override {
    return flyvane_v2::Json::object();
  }
  [[nodiscard]] bool answers_alike() const noexcept override { return true; }
};
class BenchSilentTracker final : public flyvane_v2::core::MSFSEvidenceTracker {
 public:
  // Drops what it is given, so the summary stays an empty object and the transitions an empty
  // array however many packets have passed.
  void record(const flyvane_v2::Json&, const TelemetrySample&) override {}
  void clear() override {}
  [[nodiscard]] flyvane_v2::Json summary() const override { return flyvane_v2::Json::object(); }
  [[nodiscard]] flyvane_v2::Json transitions() const override { return flyvane_v2::Json::array(); }
};
class BenchSilentStats final : public flyvane_v2::core::FrameBindingStats {
 public:
  // Nothing is tallied, so there is no state that could make one call differ from the next.
  void observe(const flyvane_v2::Json&, const flyvane_v2::Json&) override {}
  [[nodiscard]] bool answers_alike() const noexcept override { return true; }
};

// Replaces six places in the options: three factories, one builder function and two trackers. It
// must run before the listener is built, because the options are moved into it. A step left out
// here would stay in the unevidenced figure and make the chain look cheaper than it is.
void install_silent_evidence(flyvane_v2::core::MSFSUdpListenerOptions& options) {
  options.delivery_tracker_factory = [] { return std::make_unique<BenchSilentDelivery>(); };
  options.frame_continuity_factory = [] { return std::make_unique<BenchSilentFrames>(); };
  options.frame_binding_stats_factory = [] { return std::make_unique<BenchSilentStats>(); };
  options.air_ground_field_evidence_builder = [](const flyvane_v2::Json&, const TelemetrySample&) {
    // An optional without a value, written with its full type so that the lambda returns the type
    // the option expects; a bare nullopt would give it another one.
    return std::optional<flyvane_v2::Json>();
  };
  // The two trackers are separate objects, though one would do as well here, since neither keeps
  // anything.
  options.air_ground_field_evidence_tracker = std::make_shared<BenchSilentTracker>();
  options.nav_guidance_evidence_tracker = std::make_shared<BenchSilentTracker>();
}

}  // namespace

// The listener's pass on the airliner datagrams without the MSFS evidence chain.
extern "C" [[gnu::noinline]] std::size_t probe_msfs_listener_packet_unevidenced(
    flyvane_v2::core::MSFSUdpTelemetryListener& listener) {
  return probe_msfs_listener_packet(listener);
}

// The listener's per-packet pass on the recorded approach datagrams that carry the
// connector's contract blocks (8 KB as recorded, or padded to 12 KB), each a new bound
// delivery, with the real MSFS evidence chain; the unevidenced twins run the same pass with
// the chain's steps silent, so the difference is what the chain costs a packet.
extern "C" [[gnu::noinline]] std::size_t probe_msfs_contract_packet(flyvane_v2::core::MSFSUdpTelemetryListener& listener,
                                                                   const std::vector<std::string>& datagrams) {
  // One pass without rounds, because each datagram stands for a new delivery and a repeated one
  // would not. With 400 datagrams the log is drained once, after the 256th.
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    listener.process_datagram(datagrams[i], "127.0.0.1", 50000);
    if (i % 256 == 255) (void)listener.drain_logs(512);
  }
  return datagrams.size();
}
extern "C" [[gnu::noinline]] std::size_t probe_msfs_contract_packet_unevidenced(
    flyvane_v2::core::MSFSUdpTelemetryListener& listener, const std::vector<std::string>& datagrams) {
  // The silent chain was installed by main in the listener it passes. This function and the two
  // below only give each combination of size and chain a name of its own.
  return probe_msfs_contract_packet(listener, datagrams);
}
extern "C" [[gnu::noinline]] std::size_t probe_msfs_contract_packet_12k(
    flyvane_v2::core::MSFSUdpTelemetryListener& listener, const std::vector<std::string>& datagrams) {
  return probe_msfs_contract_packet(listener, datagrams);
}
extern "C" [[gnu::noinline]] std::size_t probe_msfs_contract_packet_12k_unevidenced(
    flyvane_v2::core::MSFSUdpTelemetryListener& listener, const std::vector<std::string>& datagrams) {
  return probe_msfs_contract_packet(listener, datagrams);
}

// The definition-delivery projection of one connector block (as the tracker, the session
// runtime and the backend adapter each apply it).
extern "C" [[gnu::noinline]] std::size_t probe_msfs_delivery_normalize(const flyvane_v2::Json& block) {
  constexpr int kItems = 2000;
  // The block is const, so each call starts from the same input, and the returned copy is
  // destroyed within the same pass.
  for (int i = 0; i < kItems; ++i) keep(flyvane_v2::core::msfs_definition_delivery::normalize(block));
  return kItems;
}

// The contract fields of one outbound telemetry point of a bound MSFS sample.
// One payload is written again and again: the second call on it does what the first did.
extern "C" [[gnu::noinline]] std::size_t probe_msfs_payload_fields(const TelemetrySample& sample,
                                                                 flyvane_v2::Json& payload) {
  constexpr int kItems = 2000;
  // The payload is not const and stays the same object for all 2000 calls. main makes one call
  // beforehand, so the counted ones find the fields already there.
  for (int i = 0; i < kItems; ++i) keep(flyvane_v2::core::payload_fields(sample, payload, 1000.1));
  return kItems;
}

// The sensor audit's per-payload work on a listener thread, against the shipped catalog:
// the recorded payloads as they come (few changes), and payloads in which every catalogued
// key the payload carries changes; and the writer's work per event (encoding on the
// producer, then append, gzip and rotation on the calling thread) over 50,000 events.
namespace {
struct AuditProbe {
  // Named after the process, so two probes running at once do not share a directory. It is
  // declared before the runtimes because the constructor's calls to make already read it.
  std::filesystem::path spool = std::filesystem::temp_directory_path() /
                                ("flyvane_audit_probe_" + std::to_string(::getpid()));
  std::unique_ptr<flyvane_v2::audit::SensorAuditRuntime> msfs;
  std::unique_ptr<flyvane_v2::audit::SensorAuditRuntime> xplane;
  AuditProbe() {
    msfs = make("msfs");
    xplane = make("xplane");
  }
  ~AuditProbe() {
    // The runtimes go first, so neither has files open in the directory when it is removed.
    // Members would otherwise be destroyed only after this body has finished.
    msfs.reset();
    xplane.reset();
    // The overload with an error code does not throw when something cannot be deleted, and an
    // exception leaving a destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(spool, ec);
  }
  // Each runtime loads the catalog for itself and differs from the other only in its simulator,
  // though both write below the same spool directory.
  std::unique_ptr<flyvane_v2::audit::SensorAuditRuntime> make(const char* simulator) {
    flyvane_v2::audit::SensorAuditRuntime::Options o;
    o.spool_root = spool;
    o.simulator = simulator;
    o.effective_profile = "default";
    o.client_version = "probe";
    o.catalog = flyvane_v2::audit::load_sensor_audit_catalog(FLYVANE_AUDIT_CATALOG);
    // Room for 2,097,152 entries, far more than the 50,000 events of the writer loop.
    o.queue_capacity = std::size_t{1} << 21;  // no pressure sampling: every change is encoded
    auto runtime = std::make_unique<flyvane_v2::audit::SensorAuditRuntime>(std::move(o));
    // The hold is set before start, so the writer has no moment in which it could run. Started
    // first, it could take entries from the queue while the probe is being set up.
    runtime->hold_writer(true);  // the queue holds what the loop admits; no file work here
    (void)runtime->start();
    (void)runtime->drain_now();
    return runtime;
  }
};

std::vector<flyvane_v2::Json> audit_changing_payloads(const flyvane_v2::Json& base,
                                                      const flyvane_v2::audit::SensorAuditRuntime& runtime, int count) {
  std::vector<flyvane_v2::Json> out;
  for (int i = 0; i < count; ++i) {
    flyvane_v2::Json payload = base;
    // Payload i sets each catalogued key to 1000 + 10 i, so the values go 1000, 1010, 1020 and
    // each key changes from one payload to the next. Assigning also adds keys that the base
    // payload lacks, so the number of changing sources is the size of the transport index.
    for (const auto& [key, sources] : runtime.transport_index()) payload[key] = 1000.0 + 10.0 * i;
    out.push_back(std::move(payload));
  }
  return out;
}
}  // namespace

extern "C" [[gnu::noinline]] std::size_t probe_audit_observe_steady(AuditProbe& probe,
                                                                     const std::vector<flyvane_v2::Json>& msfs_payloads,
                                                                     const std::vector<flyvane_v2::Json>& xplane_payloads) {
  // Both simulators' payloads go through in each round, each to its own runtime. The figure is an
  // average over the two, weighted by how many payloads each has.
  for (int r = 0; r < kRounds; ++r) {
    for (const auto& p : msfs_payloads) probe.msfs->observe_payload(p, nullptr, 1, 1);
    for (const auto& p : xplane_payloads) probe.xplane->observe_payload(p, nullptr, 1, 1);
  }
  return static_cast<std::size_t>(kRounds) * (msfs_payloads.size() + xplane_payloads.size());
}

extern "C" [[gnu::noinline]] std::size_t probe_audit_observe_changes(AuditProbe& probe,
                                                                      const std::vector<flyvane_v2::Json>& msfs_payloads,
                                                                      const std::vector<flyvane_v2::Json>& xplane_payloads) {
  // One pass is enough, as the payloads already differ from each other. The payloads must be built
  // from the runtime they are passed to, because the changing keys come from its transport index.
  for (const auto& p : msfs_payloads) probe.msfs->observe_payload(p, nullptr, 1, 1);
  for (const auto& p : xplane_payloads) probe.xplane->observe_payload(p, nullptr, 1, 1);
  return msfs_payloads.size() + xplane_payloads.size();
}

extern "C" [[gnu::noinline]] std::size_t probe_audit_writer(AuditProbe& probe) {
  constexpr int kEvents = 50000;
  // Each event has a value of its own, 100.0, 101.0 and so on, so none repeats the one before. The
  // drain after the loop is inside the count, which brings the file work on this thread into the
  // figure per event.
  for (int i = 0; i < kEvents; ++i) probe.msfs->observe_source("AIRSPEED INDICATED", 100.0 + i);
  (void)probe.msfs->drain_now();
  return kEvents;
}

// The NAV/FMA evidence recorder: its per-payload work on the listener threads (X-Plane
// passive snapshot and admission; MSFS with automatic capture, an FBW FMA block and an FSLabs
// FCU envelope), and the worker's recording of one passive item and of one automatic record
// into a full store. Batches of 16 payloads between drains keep the queue from filling, so
// the counted work is admission, not refusal.
namespace {
namespace ne = flyvane_v2::audit::nav_evidence;

// Builds a recorder that runs without an audit runtime behind it. The callers differ only in the
// simulator and the profile, which decide what the recorder makes of a payload.
std::shared_ptr<ne::NavFmaEvidence> nav_recorder(const char* simulator, const char* profile) {
  ne::Options o;
  o.config_dir = std::filesystem::temp_directory_path() / ("flyvane_nav_probe_" + std::to_string(::getpid()));
  o.effective_profile = profile;
  o.client_version = "probe";
  o.operational_session_id = "probe-session";
  o.simulator = simulator;
  o.automatic_enabled = true;
  // Returns a null pointer whatever environment it is given, so no audit runtime is created and no
  // audit work mixes with the recorder's own.
  o.runtime_factory = [](flyvane_v2::audit::SensorAuditRuntime::EnvironmentArgs) {
    return std::unique_ptr<flyvane_v2::audit::SensorAuditRuntime>();
  };
  auto recorder = ne::NavFmaEvidence::create(std::move(o));
  // Activation comes after create and before the recorder is handed out, so the loops receive one
  // that is already active.
  recorder->activate_for_test();
  return recorder;
}

// Puts the same identity and diagnostics on each recorded MSFS packet. Generation 3, profile
// generation 2 and the connector id appear both at the top and inside the two blocks and must
// agree; probe_nav_evidence_observe passes the 3 again beside the payload.
std::vector<flyvane_v2::Json> nav_msfs_payloads() {
  std::vector<flyvane_v2::Json> out;
  const flyvane_v2::Json extra = *flyvane_v2::pyjson::parse(R"({"aircraft_title": "Airbus A320neo FlyByWire",
    "aircraft_identity_generation": 3, "aircraft_identity_refresh_state": "fresh",
    "connector_adapter_hint": "fbw_a32nx", "connector_adapter_hint_generation": 3,
    "connector_instance_id": "bench-connector", "profile_generation": 2,
    "msfs_fma_diagnostics": {"identity_generation": 3, "source_status": "RAW_WITH_PRESENCE_CANARY",
      "connector_instance_id": "bench-connector", "observed_at_utc": "2026-12-19T08:00:00.750Z",
      "sample_sequence": 1, "source_age_ms_at_send": 10,
      "raw_sources": {"L:A32NX_FMA_LATERAL_MODE": 10, "L:A32NX_FMA_LATERAL_ARMED": 0,
        "L:A32NX_FMA_VERTICAL_MODE": 31, "L:A32NX_FMA_VERTICAL_ARMED": 0,
        "L:A32NX_FMGC_1_DISCRETE_WORD_4": 12884901888, "L:A32NX_FMGC_2_DISCRETE_WORD_4": 12884901888}},
    "msfs_fslabs_fcu_diagnostics": {"schema_version": "flyvane_v2.msfs_fslabs_fcu_raw.v1",
      "identity_generation": 3, "connector_instance_id": "bench-connector", "profile_generation": 2,
      "observed_at_utc": "2026-12-19T08:00:00.750Z",
      "raw_sources": {"L:FSL_FCU_HDG_MANAGED": 1, "L:VC_GSLD_FCU_LOC_Brt_Lt": 0.8}}})");
  int i = 0;
  // Takes each packet by value, because the loop writes into it and the fixture must stay as
  // recorded.
  for (flyvane_v2::Json packet : msfs_fixture().packets) {
    // Overwrites a key the packet already has, so the added identity wins over the recorded one.
    for (auto it = extra.begin(); it != extra.end(); ++it) packet[it.key()] = it.value();
    // The lateral mode goes 10, 11, 12 and back to 10, so it differs from one payload to the next
    // and the automatic capture has a change to handle each time.
    packet["msfs_fma_diagnostics"]["raw_sources"]["L:A32NX_FMA_LATERAL_MODE"] = 10 + (i++ % 3);
    out.push_back(std::move(packet));
  }
  return out;
}

ne::PassiveItem nav_item(int i) {
  ne::PassiveItem item;
  item.utc = "2026-12-29T20:00:00.250000Z";
  // Items lie 0.6 s apart: item 5 is at 1003.0. The time depends only on the index, so a list
  // built in order has rising times.
  item.monotonic = 1000.0 + 0.6 * i;
  item.source_mode = "rref";
  item.effective_profile = "default";
  item.source_generation = 1;
  item.aircraft_identity_generation = 1;
  // Fills each field the item has, whatever their number: available, fresh and 0.05 s old, with
  // the values 100, 101, 102 and so on.
  for (std::size_t f = 0; f < item.fields.size(); ++f) {
    item.fields[f].raw = 100.0 + static_cast<double>(f);
    item.fields[f].available = true;
    item.fields[f].freshness = "fresh";
    item.fields[f].age_sec = 0.05;
    item.fields[f].source_mode = "rref";
  }
  // Must follow the loop, which has just written 101 into this field. The value runs 0, 1, 2 and
  // starts over, so no two neighbouring items are alike.
  item.fields[1].raw = static_cast<double>(i % 3);  // the flight director mode changes each item
  return item;
}
}  // namespace

extern "C" [[gnu::noinline]] std::size_t probe_nav_evidence_observe(ne::NavFmaEvidence& recorder,
                                                                   const std::vector<flyvane_v2::Json>& payloads,
                                                                   std::size_t from) {
  // Handles at most 16 payloads starting at from. With 40 payloads and from at 32, end is 40 and 8
  // is returned, so the caller's sum is exact. from must not lie beyond the end of the list, or
  // the subtraction below would wrap around.
  const std::size_t end = std::min(payloads.size(), from + 16);
  for (std::size_t i = from; i < end; ++i) {
    // The freshness map is looked up inside the payload itself and so is valid as long as the
    // payload is. The two small numbers are passed as Json values built for each call, and that is
    // counted.
    recorder.observe_payload(payloads[i], flyvane_v2::find_entry(payloads[i], "_field_freshness"),
                             flyvane_v2::Json(1), flyvane_v2::Json(3));
  }
  return end - from;
}

extern "C" [[gnu::noinline]] std::size_t probe_nav_evidence_record(ne::NavFmaEvidence& recorder,
                                                                  const std::vector<ne::PassiveItem>& items) {
  // Records straight away on this thread and does not go through the queue, so the figure is the
  // worker's part without admission.
  for (const auto& item : items) recorder.record_item(item);
  return items.size();
}

extern "C" [[gnu::noinline]] std::size_t probe_nav_evidence_record_automatic(ne::NavFmaEvidence& recorder,
                                                                            const flyvane_v2::Json& record) {
  constexpr int kItems = 200;
  // The same record 200 times. main has filled the store before, so the calls measure what a
  // record costs when the store has to deal with being full.
  for (int i = 0; i < kItems; ++i) recorder.record_automatic(record);
  return kItems;
}

// The navigation guidance evidence of one airliner datagram carrying a connector NAV block,
// snapshot and tracker, with the packet's key index already built by the air/ground step (as
// the listener shares it).
extern "C" [[gnu::noinline]] std::size_t probe_msfs_nav_guidance_record(
    flyvane_v2::core::MSFSNavGuidanceEvidenceTracker& tracker, const flyvane_v2::Json& packet,
    const TelemetrySample& sample) {
  constexpr int kItems = 2000;
  // Each call gets the same packet and sample. The share of the key index is set up by main and
  // must still be alive here, as otherwise the lookups would have to build an index of their own.
  for (int i = 0; i < kItems; ++i) tracker.record(packet, sample);
  return kItems;
}

namespace {

// The numbers in this packet are repeated in main on the sample that goes with it: packet sequence
// 70, listener sequence 9, source generation 4, identity generation 2 and hint generation 1.
// Changing one side alone would make packet and sample contradict each other.
flyvane_v2::Json bench_nav_packet() {
  flyvane_v2::Json packet = msfs_fixture().packets[0];
  const flyvane_v2::Json extra = *flyvane_v2::pyjson::parse(R"({"connector_instance_id": "bench-connector",
    "connector_packet_sequence": 70, "msfs_listener_packet_sequence": 9, "connector_source_generation": 4,
    "aircraft_identity_generation": 2, "runtime_adapter_hint_generation": 1,
    "msfs_nav_diagnostics": {"schema_version": "flyvane_v2.msfs_nav_connector_raw.v1",
      "observed_at_utc": "2026-12-19T08:00:00.750Z", "sequence": 31, "aircraft_identity_generation": 2,
      "raw_nav": {"hsi_cdi_raw": 25.0, "hsi_cdi_valid": true, "hsi_gsi_raw": -12.0, "hsi_gsi_valid": true,
        "hsi_has_localizer": true, "hsi_station_ident": "IKLO", "gps_drives_nav1": false,
        "autopilot_nav_selected": 1, "nav1_cdi_raw": 25.0, "nav1_gsi_raw": -12.0, "nav1_has_nav": true,
        "nav1_has_localizer": true, "nav1_has_glideslope": true, "nav1_codes": 3, "nav1_frequency_mhz": 110.3,
        "nav1_ident": "IKLO", "nav1_backcourse_flags": 0, "nav2_has_nav": false, "nav2_has_localizer": false,
        "nav2_has_glideslope": false, "nav2_frequency_mhz": 113.1, "gps_approach_type": 0,
        "gps_is_approach_active": false, "nav1_glideslope_error_degrees": 0.1, "autopilot_backcourse_hold": false}}})");
  for (auto it = extra.begin(); it != extra.end(); ++it) packet[it.key()] = it.value();
  return packet;
}

}  // namespace

// The custom frame's hit test of one pointer movement (resize zones, controls, caption),
// over a fixed round of positions; and one motion of an aspect-locked manual resize.
constexpr std::array<flyvane_v2::core::ScreenPoint, 8> kShellPointers{
    {{100, 100}, {104, 400}, {1235, 855}, {600, 120}, {1200, 120}, {700, 500}, {1239, 300}, {640, 859}}};
// The 80,000 calls are 10,000 rounds of the eight positions, so each position has equal weight in
// the figure.
extern "C" [[gnu::noinline]] std::size_t probe_shell_hit_classify(
    const flyvane_v2::core::HitTestRect& header, const std::array<flyvane_v2::core::HitTestRect, 4>& controls) {
  using namespace flyvane_v2::core;
  constexpr std::size_t kCalls = 80'000;
  int sink = 0;
  for (std::size_t i = 0; i < kCalls; ++i) {
    const ScreenPoint p = kShellPointers[i % kShellPointers.size()];
    // The window is fixed at 100, 100 to 1240, 860 with a border of 8. The pointer 104, 400 lies 4
    // inside the left edge and so within the border, while 700, 500 is well inside the window.
    const int resize = classify_resize_hit(p.x, p.y, 100, 100, 1240, 860, 8);
    // The header and the controls are measured from the window's corner, so the corner is
    // subtracted first: the screen position 600, 120 becomes 500, 20, which lies in the header of
    // 1140 by 50.
    sink += classify_shell_hit(resize, p.x - 100, p.y - 100, header, controls);
  }
  // Using the sum after the loop makes the results count for something, so the compiler cannot
  // leave the calls out.
  if (sink == 0) std::puts("");
  return kCalls;
}
// Changes the edge and the pointer of the request it is given; the starting rectangle, the work
// area and the minimum size must have been set by the caller and stay as they are.
extern "C" [[gnu::noinline]] std::size_t probe_shell_manual_resize(flyvane_v2::core::ManualResizeRequest& request) {
  constexpr std::size_t kCalls = 40'000;
  constexpr std::array<std::string_view, 4> kEdges{"bottom_right", "right", "top", "bottom_left"};
  int sink = 0;
  for (std::size_t i = 0; i < kCalls; ++i) {
    request.edge = kEdges[i % kEdges.size()];
    // The pointer moves from the start point to the right and down, by 0 to 96 and 0 to 60. The
    // two cycles have different lengths, so the pairs of offsets vary as the edges go round.
    request.current_pointer = {1300 + static_cast<int>(i % 97), 900 + static_cast<int>(i % 61)};
    // A request without a target adds nothing to the sum but is still counted as an item.
    if (const auto target = flyvane_v2::core::manual_resize_target(request)) sink += target->right;
  }
  if (sink == 0) std::puts("");
  return kCalls;
}

// The main window's timing scope with no sink attached, against the same operation without
// a scope: what every timed window operation pays when nothing measures it.
struct TimedScopeOwner {
  // Holds the slot through a shared pointer and starts with a fresh one, to which this program
  // attaches no sink.
  std::shared_ptr<flyvane_v2::core::OperationTimingSlot> slot = std::make_shared<flyvane_v2::core::OperationTimingSlot>();
  int work = 0;
};
// Kept out of line and closed with a memory barrier for the compiler, so that the two calls made
// in each operation stay two calls and are not merged into one addition.
[[gnu::noinline]] void timing_scope_body(TimedScopeOwner& owner) {
  ++owner.work;
  asm volatile("" ::: "memory");
}
[[gnu::noinline]] void timing_scope_timed_operation(TimedScopeOwner& owner) {
  // Lives until the function returns, so it spans both body calls. Written without a name it would
  // be destroyed at the end of this line and enclose nothing.
  const flyvane_v2::core::OperationTimingScope timed(*owner.slot,
                                                     flyvane_v2::core::TimedOperation::render_live_values);
  timing_scope_body(owner);
  timing_scope_body(owner);
}
// The same two calls as the timed operation and nothing more, so subtracting its figure leaves
// what the scope costs.
[[gnu::noinline]] void timing_scope_plain_operation(TimedScopeOwner& owner) {
  timing_scope_body(owner);
  timing_scope_body(owner);
}
extern "C" [[gnu::noinline]] std::size_t probe_timing_scope_untimed(TimedScopeOwner& owner) {
  constexpr std::size_t kCalls = 100'000;
  // Calls a function that is not inlined, so the scope is built and destroyed anew in each of the
  // 100,000 passes.
  for (std::size_t i = 0; i < kCalls; ++i) timing_scope_timed_operation(owner);
  return kCalls;
}
extern "C" [[gnu::noinline]] std::size_t probe_timing_scope_none(TimedScopeOwner& owner) {
  constexpr std::size_t kCalls = 100'000;
  for (std::size_t i = 0; i < kCalls; ++i) timing_scope_plain_operation(owner);
  return kCalls;
}

// Runs the one loop named by the first argument and prints its item count. The branches share a
// pattern: build the inputs, run the path a few times to warm it, then call the probe, so that
// only the probe's own work is counted. Exit status 2 stands for an unknown name, 1 for contract
// datagrams that do not bind.
int main(int argc, char** argv) {
  const char* loop = argc > 1 ? argv[1] : "";
  MSFSTelemetryAdapter msfs;
  XPlaneTelemetryAdapter xplane(flyvane_bench::xplane_options());
  // Done for each loop, including those that use neither adapter. This happens outside the probe
  // functions, so it costs time but does not appear in a count.
  msfs_rounds(msfs, 2);
  xplane_rounds(xplane, 2);
  std::size_t items = 0;
  TimedScopeOwner timed_scope_owner;
  if (std::strcmp(loop, "timing_scope_untimed") == 0) {
    items = probe_timing_scope_untimed(timed_scope_owner);
  } else if (std::strcmp(loop, "timing_scope_none") == 0) {
    items = probe_timing_scope_none(timed_scope_owner);
  } else if (std::strcmp(loop, "shell_hit_classify") == 0) {
    // The header starts at 0, 0 because the hit test works with positions relative to the window,
    // here 1140 wide as in the probe.
    const flyvane_v2::core::HitTestRect header{0, 0, 1140, 50};
    items = probe_shell_hit_classify(
        header, flyvane_v2::core::caption_control_rects(header, flyvane_v2::core::ShellMetrics::from_scale(1.0)));
  } else if (std::strcmp(loop, "shell_manual_resize") == 0) {
    flyvane_v2::core::ManualResizeRequest request;
    // The drag starts exactly at the lower right corner of the starting rectangle, so the
    // pointer's distance from here is how far that corner has been pulled.
    request.start_pointer = {1300, 900};
    request.start_rect = {100, 100, 1300, 900};
    request.work_area = {0, 0, 1920, 1040};
    request.minimum_size = {900, 600};
    items = probe_shell_manual_resize(request);
  } else if (std::strcmp(loop, "msfs_pass") == 0) {
    items = probe_msfs_pass(msfs);
  } else if (std::strcmp(loop, "msfs_parse") == 0) {
    items = probe_msfs_parse();
  } else if (std::strcmp(loop, "msfs_normalize") == 0) {
    items = probe_msfs_normalize(msfs);
  } else if (std::strcmp(loop, "msfs_parse_spare") == 0) {
    items = probe_msfs_parse_spare();
  } else if (std::strcmp(loop, "msfs_parse_worst60k") == 0 || std::strcmp(loop, "msfs_parse_worst60k_spare") == 0) {
    const std::vector<std::string> datagrams = flyvane_bench::worst_case_datagrams();
    // Warms both variants by way of the spare, so they start from the same state and differ only
    // in the counted call.
    parse_rounds(datagrams, true);
    items = std::strcmp(loop, "msfs_parse_worst60k") == 0 ? probe_msfs_parse_worst60k(datagrams)
                                                           : probe_msfs_parse_worst60k_spare(datagrams);
  } else if (std::strcmp(loop, "xplane_pass") == 0) {
    items = probe_xplane_pass(xplane);
  } else if (std::strcmp(loop, "msfs_listener_packet") == 0 || std::strcmp(loop, "msfs_listener_packet_beacon") == 0 ||
             std::strcmp(loop, "msfs_listener_packet_tracked") == 0 ||
             std::strcmp(loop, "msfs_listener_packet_unevidenced") == 0) {
    const bool beacon = std::strcmp(loop, "msfs_listener_packet_beacon") == 0;
    const bool tracked = std::strcmp(loop, "msfs_listener_packet_tracked") == 0;
    const bool unevidenced = std::strcmp(loop, "msfs_listener_packet_unevidenced") == 0;
    flyvane_v2::core::MSFSUdpListenerOptions options;
    options.profile_cache = std::make_shared<flyvane_v2::core::ProfileCache>(flyvane_bench::profiles_dir());
    options.automatic_fma_enabled = false;
    // At most one of the three flags is set, so a listener has one kind of addition or none. The
    // additions go into the options first, because the next step moves the options into the
    // listener.
    if (beacon) install_beacon_tracker(options);
    if (tracked) install_window_trackers(options);
    if (unevidenced) install_silent_evidence(options);
    flyvane_v2::core::MSFSUdpTelemetryListener listener(std::move(options));
    const auto& f = msfs_fixture();
    // One round over the same airliner half that the probe will repeat, followed by a drain, so
    // the counted rounds start with a log that has been read.
    for (std::size_t i = 0; i < f.lines.size() / 2; ++i) listener.process_datagram(f.lines[i], "127.0.0.1", 50000);
    (void)listener.drain_logs(512);
    items = beacon        ? probe_msfs_listener_packet_beacon(listener)
            : tracked     ? probe_msfs_listener_packet_tracked(listener)
            : unevidenced ? probe_msfs_listener_packet_unevidenced(listener)
                          : probe_msfs_listener_packet(listener);
  } else if (std::strcmp(loop, "msfs_listener_flight") == 0 || std::strcmp(loop, "msfs_listener_flight_cold") == 0) {
    const bool cold = std::strcmp(loop, "msfs_listener_flight_cold") == 0;
    // Declared before the listener, whose clock functions refer to it, so it is still there when
    // the listener is destroyed.
    double clock_sec = 0.0;
    flyvane_v2::core::MSFSUdpListenerOptions options;
    options.profile_cache = std::make_shared<flyvane_v2::core::ProfileCache>(flyvane_bench::profiles_dir());
    options.automatic_fma_enabled = false;
    // Both clocks run on the one variable, so monotonic and wall time advance by the same amount.
    // Their different starting values keep them from being mistaken for each other.
    options.monotonic_clock = [&clock_sec] { return 1000.0 + clock_sec; };
    options.wall_clock = [&clock_sec] { return 1'797'000'000.0 + clock_sec; };
    install_window_trackers(options);
    flyvane_v2::core::MSFSUdpTelemetryListener listener(std::move(options));
    // 10 s at the gate and in the taxi to warm up, then 40 s on: taxi, takeoff and climb.
    constexpr std::size_t kWarm = 200;
    // Made as one flight of 1000 datagrams and split afterwards, so the counted part follows on
    // from the warm-up without a jump in the values.
    std::vector<std::string> datagrams = flyvane_bench::scripted_flight_datagrams(kWarm + 800);
    // The window's detection commits the flown aircraft's profile, locked for the flight, so
    // its coverage member judges every packet.
    const std::string detected =
        flyvane_v2::core::detect_aircraft(*flyvane_v2::pyjson::parse(datagrams.front()), "msfs").detected_profile.value_or("");
    // Set before the first datagram is processed, so the warm-up already runs under the flight's
    // profile. When nothing is detected the name is empty.
    listener.set_aircraft_profile_context("default", detected, detected, true, std::nullopt);
    for (std::size_t i = 0; i < kWarm; ++i) {
      clock_sec += 0.05;
      listener.process_datagram(datagrams[i], "127.0.0.1", 50000);
    }
    (void)listener.drain_logs(512);
    // Removes the datagrams already used, so index 0 is the next moment of the flight for the warm
    // loop and for the cold one alike.
    datagrams.erase(datagrams.begin(), datagrams.begin() + static_cast<std::ptrdiff_t>(kWarm));
    // Cold: 15 s of the flight, each packet its own wakeup.
    items = cold ? cold_wakeups([&](std::size_t i) {
      return probe_msfs_listener_flight_cold(listener, datagrams[i], clock_sec);
    })
                 : probe_msfs_listener_flight(listener, datagrams, clock_sec);
  } else if (std::strcmp(loop, "xplane_listener_flight") == 0 || std::strcmp(loop, "xplane_listener_flight_cold") == 0) {
    const bool cold = std::strcmp(loop, "xplane_listener_flight_cold") == 0;
    double clock_sec = 0.0;
    flyvane_v2::core::XPlaneUdpListenerOptions options;
    options.profile_name = "zibo";
    options.profile_loader = std::make_shared<flyvane_v2::core::ProfileLoader>(flyvane_bench::profiles_dir());
    options.clocks.monotonic = [&clock_sec] { return 1000.0 + clock_sec; };
    options.clocks.wall = [&clock_sec] { return 1'797'000'000.0 + clock_sec; };
    flyvane_v2::core::XPlaneUdpTelemetryListener listener(std::move(options));
    // The plan has to be in place before the frames are made, since they are written for its
    // subscriptions. A failure ends the program with the plan's own description.
    if (const auto error = listener.install_plan()) throw std::runtime_error("no plan: " + error->describe());
    // 10 s of frames to warm up, then 20 s on.
    constexpr std::size_t kWarm = 600;
    std::vector<flyvane_bench::XPlaneFrame> frames =
        flyvane_bench::scripted_xplane_frames(*listener.subscription_plan(), kWarm + 1200);
    // A copy of the first 600 frames, as xplane_listener_frames takes a whole list and not a
    // range.
    const std::vector<flyvane_bench::XPlaneFrame> warm(frames.begin(),
                                                       frames.begin() + static_cast<std::ptrdiff_t>(kWarm));
    (void)xplane_listener_frames(listener, warm, clock_sec);
    (void)listener.drain_logs(512);
    // What is left starts where the warm-up stopped, both in the flight and on the clock.
    frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(kWarm));
    // Cold: 5 s of the flight, each frame's datagrams one wakeup.
    items = cold ? cold_wakeups([&](std::size_t i) {
      return probe_xplane_listener_flight_cold(listener, frames[i], clock_sec);
    })
                 : probe_xplane_listener_flight(listener, frames, clock_sec);
  } else if (std::strncmp(loop, "msfs_contract_packet", 20) == 0) {
    // The branch was chosen by the first 20 characters of the name, and the two markers are looked
    // for separately, so four names lead here. A name with another ending would run as the plain
    // variant.
    const bool wide = std::strstr(loop, "_12k") != nullptr;
    const bool unevidenced = std::strstr(loop, "_unevidenced") != nullptr;
    flyvane_v2::core::MSFSUdpListenerOptions options;
    options.profile_cache = std::make_shared<flyvane_v2::core::ProfileCache>(flyvane_bench::profiles_dir());
    options.automatic_fma_enabled = false;
    // The recorded datagrams left the connector at 14:40:00Z: 10 ms before they arrive.
    options.wall_clock = [] { return 1'797'000'000.01; };
    if (unevidenced) install_silent_evidence(options);
    flyvane_v2::core::MSFSUdpTelemetryListener listener(std::move(options));
    constexpr std::size_t kWarm = 16;
    constexpr std::size_t kContractItems = 400;
    // Makes 416 datagrams, 16 for warming and 400 to count. The second argument is a size to pad
    // to, 12,288 bytes, or 0 for the size as recorded.
    std::vector<std::string> datagrams = flyvane_bench::contract_datagrams(kWarm + kContractItems, wide ? 12 * 1024 : 0);
    for (std::size_t i = 0; i < kWarm; ++i) listener.process_datagram(datagrams[i], "127.0.0.1", 50000);
    (void)listener.drain_logs(512);
    if (!unevidenced) {
      // The loop measures the bound path: a warm chain that binds its frames.
      const auto latest = listener.latest_raw_sample();
      // A null reason marks a bound frame. Without this check a fixture or a rule that had changed
      // would quietly give the figure of the shorter, unbound path. The silent chain makes no
      // binding, so it is not checked.
      if (latest == nullptr || !latest->msfs_frame_binding || !(*latest->msfs_frame_binding)["reason"].is_null()) {
        std::fprintf(stderr, "contract datagrams do not bind: %s\n",
                     latest && latest->msfs_frame_binding ? latest->msfs_frame_binding->dump().c_str() : "no sample");
        // Leaves before anything is printed on stdout, so a caller cannot take the run for a
        // measurement.
        return 1;
      }
    }
    datagrams.erase(datagrams.begin(), datagrams.begin() + static_cast<std::ptrdiff_t>(kWarm));
    items = wide ? (unevidenced ? probe_msfs_contract_packet_12k_unevidenced(listener, datagrams)
                                : probe_msfs_contract_packet_12k(listener, datagrams))
                 : (unevidenced ? probe_msfs_contract_packet_unevidenced(listener, datagrams)
                                : probe_msfs_contract_packet(listener, datagrams));
  } else if (std::strcmp(loop, "msfs_listener_fenix") == 0 || std::strcmp(loop, "msfs_listener_fenix_steady") == 0 ||
             std::strcmp(loop, "msfs_listener_worst60k") == 0 || std::strcmp(loop, "msfs_listener_fenix_beacon") == 0 ||
             std::strcmp(loop, "msfs_listener_fenix_tracked") == 0) {
    const bool beacon = std::strcmp(loop, "msfs_listener_fenix_beacon") == 0;
    const bool tracked = std::strcmp(loop, "msfs_listener_fenix_tracked") == 0;
    // Three of the five names use the same Fenix datagrams and differ only in trackers. The
    // remaining two bring datagrams of their own and run without extra trackers.
    const bool fenix = beacon || tracked || std::strcmp(loop, "msfs_listener_fenix") == 0;
    const bool steady = std::strcmp(loop, "msfs_listener_fenix_steady") == 0;
    const std::vector<std::string> datagrams = fenix    ? flyvane_bench::fenix_datagrams()
                                               : steady ? flyvane_bench::fenix_steady_layout_datagrams()
                                                        : flyvane_bench::worst_case_datagrams();
    flyvane_v2::core::MSFSUdpListenerOptions options;
    options.profile_cache = std::make_shared<flyvane_v2::core::ProfileCache>(flyvane_bench::profiles_dir());
    options.automatic_fma_enabled = false;
    if (beacon) install_beacon_tracker(options);
    if (tracked) install_window_trackers(options);
    flyvane_v2::core::MSFSUdpTelemetryListener listener(std::move(options));
    // Three full rounds before the count, so the listener has met each datagram and settled on its
    // layout.
    for (int r = 0; r < 3; ++r) {
      for (const std::string& datagram : datagrams) listener.process_datagram(datagram, "127.0.0.1", 50000);
    }
    (void)listener.drain_logs(512);
    items = beacon    ? probe_msfs_listener_fenix_beacon(listener, datagrams)
            : tracked ? probe_msfs_listener_fenix_tracked(listener, datagrams)
            : fenix   ? probe_msfs_listener_fenix(listener, datagrams)
            : steady  ? probe_msfs_listener_fenix_steady(listener, datagrams)
                      : probe_msfs_listener_worst60k(listener, datagrams);
  } else if (std::strcmp(loop, "sample_copy_destroy") == 0) {
    // The samples are made while the argument is evaluated, before the probe is entered, and the
    // temporary list lives until the call returns.
    items = probe_sample_copy_destroy(finished_samples(&msfs, &xplane));
  } else if (std::strcmp(loop, "sample_dumps_to_dict") == 0) {
    items = probe_sample_dumps_to_dict(finished_samples(&msfs, &xplane));
  } else if (std::strcmp(loop, "sample_to_dict_text") == 0) {
    items = probe_sample_to_dict_text(finished_samples(&msfs, &xplane));
  } else if (std::strcmp(loop, "sample_to_dict_text_msfs") == 0) {
    items = probe_sample_to_dict_text_msfs(finished_samples(&msfs, nullptr));
  } else if (std::strcmp(loop, "sample_to_dict_text_xplane") == 0) {
    items = probe_sample_to_dict_text_xplane(finished_samples(nullptr, &xplane));
  } else if (std::strcmp(loop, "coverage_record_packet") == 0 || std::strcmp(loop, "coverage_refused_packet") == 0) {
    const bool refused = std::strcmp(loop, "coverage_refused_packet") == 0;
    const auto& f = msfs_fixture();
    CoveragePacket packet{f.packets[0], msfs.normalize_with_diagnostics(f.packets[0], f.profile_of(0)).sample, {}};
    // Pointers are taken only now that packet stands in its final place; they lead to its own
    // members.
    packet.arguments.payload = &packet.payload;
    packet.arguments.sample = &packet.sample;
    // This one value separates the two loops: the profile the tracker was configured for, or
    // another one that it turns away.
    packet.arguments.configured_profile =
        refused ? "fenix" : std::string(flyvane_v2::test::RECORDED_MSFS_COVERAGE_PROFILE);
    packet.arguments.wall_epoch = 1798400000.0;
    flyvane_v2::core::ProfileSensorCoverageTracker tracker(flyvane_v2::test::recorded_msfs_coverage_config());
    for (int r = 0; r < 3; ++r) keep(tracker.record(packet.arguments));
    items = refused ? probe_coverage_refused_packet(tracker, packet.arguments)
                    : probe_coverage_record_packet(tracker, packet.arguments);
  } else if (std::strcmp(loop, "beacon_record_packet") == 0 || std::strcmp(loop, "beacon_record_packet_kept") == 0) {
    const bool kept = std::strcmp(loop, "beacon_record_packet_kept") == 0;
    BeaconPackets packets;
    const auto& f = msfs_fixture();
    for (const std::string& datagram : flyvane_bench::fenix_datagrams()) {
      // Payload and sample are added in the same pass, so they keep the same index. The sample is
      // normalised from the stored payload and not from a temporary.
      packets.payloads.push_back(*flyvane_v2::pyjson::parse(datagram));
      packets.samples.push_back(msfs.normalize_with_diagnostics(packets.payloads.back(), f.fenix).sample);
    }
    flyvane_v2::core::FenixBeaconDiagnosticsSettings settings;
    if (kept) settings.unchanged_interval_sec = 0.0;
    flyvane_v2::core::FenixBeaconDiagnosticsTracker tracker(std::move(settings));
    double epoch = 1798400000.0;
    // Runs all 50 rounds once uncounted and moves epoch forward with it, so the counted run
    // continues at a later time.
    beacon_rounds(tracker, packets, epoch);
    items = kept ? probe_beacon_record_packet_kept(tracker, packets, epoch)
                 : probe_beacon_record_packet(tracker, packets, epoch);
  } else if (std::strcmp(loop, "fenix_record_packet") == 0) {
    flyvane_v2::core::MSFSUdpListenerOptions options;
    options.profile_cache = std::make_shared<flyvane_v2::core::ProfileCache>(flyvane_bench::profiles_dir());
    options.automatic_fma_enabled = false;
    flyvane_v2::core::MSFSUdpTelemetryListener listener(std::move(options));
    // Sends one datagram through a listener to obtain the packet, sample and diagnostics as a
    // listener makes them.
    listener.process_datagram(flyvane_bench::fenix_datagrams().front(), "127.0.0.1", 50000);
    // The three shared pointers are kept in local variables because the arguments take only plain
    // pointers. Without them the objects could be released while the tracker still reads them.
    const std::shared_ptr<const flyvane_v2::Json> payload = listener.latest_payload();
    const std::shared_ptr<const TelemetrySample> sample = listener.latest_raw_sample();
    const std::shared_ptr<const flyvane_v2::Json> diagnostics = listener.latest_diagnostics();
    flyvane_v2::core::CoveragePacketArguments arguments;
    arguments.payload = payload.get();
    arguments.sample = sample.get();
    arguments.diagnostics = diagnostics.get();
    arguments.configured_profile = "fenix";
    arguments.wall_epoch = 1798400000.0;
    flyvane_v2::core::FenixSensorCoverageTracker tracker;
    for (int r = 0; r < 3; ++r) keep(tracker.record(arguments));
    items = probe_fenix_record_packet(tracker, arguments);
  } else if (std::strcmp(loop, "nav_observe_idle") == 0 || std::strcmp(loop, "nav_observe_sample") == 0) {
    const NavPackets nav = nav_packets();
    double clock = 1000.0;
    // The collector reads the clock variable declared just above, and the rounds below advance
    // that same variable.
    auto collector = nav_collector(clock);
    nav_observe_rounds(collector, nav, clock, 1.0);  // warm: samples built, batches cut, the random source seeded
    items = std::strcmp(loop, "nav_observe_idle") == 0 ? probe_nav_observe_idle(collector, nav, clock)
                                                       : probe_nav_observe_sample(collector, nav, clock);
  } else if (std::strcmp(loop, "nav_fma_probe_unchanged") == 0 || std::strcmp(loop, "nav_fma_probe_changing") == 0) {
    const bool changing = std::strcmp(loop, "nav_fma_probe_changing") == 0;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("flyvane_probe_bench_" + std::to_string(::getpid()));
    const ProbeCycle cycle;
    std::int64_t mono = 1'000'000'000;
    double flip = 0.0;
    {
      // The probe lives in an inner block, so it is destroyed and done with its files before the
      // directory is removed.
      flyvane_v2::core::NavFmaProbe probe(dir);
      // Each of the eight rounds counts 56 datagrams, 448 in all. Many short runs replace a long
      // one because the queue must be emptied between them.
      for (int round = 0; round < 8; ++round) {
        probe.start("zibo");
        probe_rounds(probe, cycle, mono, changing, flip);  // the first values and the warm-up
        // Stopping gives the writer up to 30 s to finish the queue, so the counted call does not
        // meet entries left over from the warm-up.
        probe.stop("bench", 30.0);
        probe.start("zibo");
        probe_rounds(probe, cycle, mono, false, flip);  // INITIAL values, not counted
        items += changing ? probe_nav_fma_probe_changing(probe, cycle, mono, flip)
                          : probe_nav_fma_probe_unchanged(probe, cycle, mono, flip);
        probe.stop("bench", 30.0);
      }
    }
    std::filesystem::remove_all(dir);
  } else if (std::strcmp(loop, "nav_fma_probe_line") == 0) {
    using flyvane_v2::core::nav_fma_probe::ProbeEvent;
    // One identity shared by the 4000 events, as they all belong to the same session.
    auto identity = std::make_shared<flyvane_v2::core::nav_fma_probe::ProbeIdentity>();
    identity->probe_session_id = "0123456789abcdef0123456789abcdef";
    identity->source_generation = 1;
    identity->identity_generation = 1;
    identity->profile_generation = 1;
    identity->configured_profile = "zibo";
    identity->resolved_profile = "zibo";
    identity->aircraft_icao = "B738";
    identity->operational_session_id = "sess-0123456789abcdef";
    identity->operational_flight_id = "123456";
    identity->retention_scope_id = "flight-0001-f123456-s0123456789";
    // Must come after the fields above have been set, since the text is made from them. A field
    // changed later would not show in the lines.
    identity->line_text = flyvane_v2::core::nav_fma_probe::identity_line_text(*identity);
    std::vector<ProbeEvent> events;
    const auto& candidates = flyvane_v2::core::nav_fma_probe::CANDIDATES();
    for (int i = 0; i < 4000; ++i) {
      ProbeEvent event;
      event.event_type = "CHANGE";
      event.monotonic_ns = 1'000'000'000 + i;
      event.utc_timestamp = "2026-12-29T10:00:00.123456Z";
      event.identity = identity;
      // Goes round the candidates, so the encoded lines vary in length and kind as the candidates
      // do.
      event.candidate = &candidates[static_cast<std::size_t>(i) % candidates.size()];
      // Mode words are whole numbers; the two deviation candidates carry fractions.
      const bool analog = flyvane_v2::core::nav_fma_probe::is_continuous_analog_candidate(event.candidate->candidate_id);
      // Analog values pass through float, so they have the digits of a single-precision number:
      // 0.1 turns into 0.10000000149011612. The others are whole numbers from 0 to 6.
      event.raw_value = analog ? static_cast<double>(static_cast<float>(0.1 * i)) : static_cast<double>(i % 7);
      // The old value always differs from the new one: i and i + 3 have different remainders by 7,
      // for example 0 and 3 for the first event.
      event.previous_value = analog ? static_cast<double>(static_cast<float>(0.1 * (i - 1))) : static_cast<double>((i + 3) % 7);
      events.push_back(std::move(event));
    }
    std::FILE* file = std::fopen("/dev/null", "wb");
    // The buffer must be set before anything is written to the stream. With 64 KiB a write reaches
    // the system only once in many lines.
    std::setvbuf(file, nullptr, _IOFBF, 65536);
    probe_line_rounds(events, file);  // warm
    items = probe_nav_fma_probe_line(events, file);
    std::fclose(file);
  } else if (std::strcmp(loop, "runway_observe_idle") == 0) {
    const NavPackets nav = nav_packets();
    flyvane_v2::core::runway_geometry_diagnostics::CollectorOptions options;
    // No worker and no automatic diagnostics, so the observations run on this thread and nothing
    // else starts on its own.
    options.start_worker = false;
    options.auto_diagnostics_enabled = false;
    flyvane_v2::core::runway_geometry_diagnostics::RunwayGeometryDiagnosticCollector collector(std::move(options));
    runway_observe_rounds(collector, nav);  // warm: the session and arrival are tracked
    items = probe_runway_observe_idle(collector, nav);
  } else if (std::strcmp(loop, "fma_tracker_observe") == 0) {
    const NavPackets nav = nav_packets();
    const FmaInputs inputs;
    flyvane_v2::core::nav_fma_automatic::AutomaticNavFmaTracker tracker;
    // Goes on from the warm-up into the counted run, so the tracker sees strictly rising sequence
    // numbers and times.
    std::int64_t sequence = 0;
    fma_rounds(tracker, nav, inputs, sequence);
    items = probe_fma_tracker_observe(tracker, nav, inputs, sequence);
  } else if (std::strcmp(loop, "fcu_project") == 0) {
    const NavPackets nav = nav_packets();
    // The capture's clock stands still at 12:00:01, one second after the observation time written
    // into the FCU blocks, so the age of a block is the same for each packet however long the run
    // takes.
    flyvane_v2::core::fslabs_fcu_diagnostics::FslabsFcuCapture capture(
        [] { return flyvane_v2::iso_time::parse_iso8601("2026-06-01T12:00:01Z").value(); });
    fcu_rounds(capture, nav);
    items = probe_fcu_project(capture, nav);
  } else if (std::strcmp(loop, "toliss_profile_detection") == 0) {
    const flyvane_v2::Json& payload = toliss_bench_payload().payload;
    keep(flyvane_v2::core::resolve_toliss_profile_detection(payload));
    items = probe_toliss_profile_detection(payload);
  } else if (std::strcmp(loop, "xplane_coverage_tick") == 0 || std::strcmp(loop, "xplane_coverage_refused") == 0) {
    const auto& p = toliss_bench_payload();
    const TelemetrySample sample = xplane.normalize_with_diagnostics(p.payload, p.profile).sample;
    // Points at the payload in the fixture and at the sample above; the decision and the
    // application record keep their defaults.
    XPlaneCoverageTick tick{&p.payload, &sample};
    if (std::strcmp(loop, "xplane_coverage_tick") == 0) {
      const auto trace = [](const flyvane_v2::Json& payload) {
        return flyvane_v2::core::trace_xplane_profile_detection(payload);
      };
      // Declared before the set, which is given its address and so must be destroyed first.
      flyvane_v2::core::FelisTu154SensorCoverageTracker tu154(trace);
      // The set is told how to detect each aircraft through these functions. Three wrap a
      // detection of their own and turn its result into a mapping, the others share the general
      // trace.
      flyvane_v2::core::XPlaneSensorCoverageSet set(
          {.toliss =
               [](const flyvane_v2::Json& payload) {
                 return flyvane_v2::core::resolve_toliss_detection(payload).to_dict();
               },
           .toliss_a339 =
               [](const flyvane_v2::Json& payload) {
                 return flyvane_v2::core::resolve_toliss_a339_detection(payload).to_dict();
               },
           .c750 =
               [](const flyvane_v2::Json& payload) {
                 return flyvane_v2::core::resolve_c750_detection(payload).to_dict();
               },
           .zibo = trace,
           .ff777 = trace,
           .felis742 = trace},
          &tu154);
      // The guard's messages are thrown away and its clock stays at 0, so it brings neither output
      // nor passing time into the count.
      flyvane_v2::core::ObservationalGuard guard([](std::string_view) {}, [] { return 0.0; });
      for (int r = 0; r < 3; ++r) set.record(guard, tick.decision, &tick.application, tick.payload, tick.sample, nullptr);
      items = probe_xplane_coverage_tick(set, guard, tick);
    } else {
      flyvane_v2::core::Ff777SensorCoverageTracker tracker(
          [](const flyvane_v2::Json& payload) { return flyvane_v2::core::trace_xplane_profile_detection(payload); });
      flyvane_v2::core::CoveragePacketArguments arguments;
      arguments.payload = tick.payload;
      arguments.sample = tick.sample;
      arguments.configured_profile = "default";
      // The packet is described as a ToLiss flight, detected and effective, while the tracker is
      // the one for the FF777. That contrast is what produces the refusal.
      arguments.detected_profile = "toliss";
      arguments.effective_profile = "toliss";
      arguments.profile_application = &tick.application;
      for (int r = 0; r < 3; ++r) tracker.feed_packet(arguments);
      items = probe_xplane_coverage_refused(tracker, arguments);
    }
  } else if (std::strcmp(loop, "addon_coverage_packet") == 0 || std::strcmp(loop, "addon_coverage_refused") == 0) {
    const bool refused = std::strcmp(loop, "addon_coverage_refused") == 0;
    const auto& f = msfs_fixture();
    CoveragePacket packet{f.packets[0], msfs.normalize_with_diagnostics(f.packets[0], f.profile_of(0)).sample, {}};
    packet.arguments.payload = &packet.payload;
    packet.arguments.sample = &packet.sample;
    packet.arguments.configured_profile = "default";
    // Detected and effective profile change together, since the members are to see one consistent
    // aircraft: one that a member covers, or one that none of them does.
    packet.arguments.detected_profile = refused ? "fenix" : "pmdg737";
    packet.arguments.effective_profile = refused ? "fenix" : "pmdg737";
    packet.arguments.wall_epoch = 1798400000.0;
    AddonMembers members;
    for (auto& [aircraft, member] : addon_coverage_members()) members.push_back(std::move(member));
    for (int r = 0; r < 3; ++r) {
      // Three uncounted rounds for each member. The member that records then already knows the
      // packet when the count begins.
      for (const auto& member : members) member->feed_packet(packet.arguments);
    }
    items = refused ? probe_addon_coverage_refused(members, packet.arguments)
                    : probe_addon_coverage_packet(members, packet.arguments);
  } else if (std::strcmp(loop, "pmdg777_record_packet") == 0) {
    std::vector<flyvane_v2::Json> payloads;
    std::ifstream in(std::string(FLYVANE_FIXTURES_DIR) + "/msfs_coverage_packets.jsonl");
    for (std::string line; std::getline(in, line);) {
      flyvane_v2::Json entry = *flyvane_v2::pyjson::parse(line);
      // Keeps only the cases whose name starts with pmdg777. The packet is moved out of the entry,
      // which is not used again.
      if (entry.value("case", "").starts_with("pmdg777")) payloads.push_back(std::move(entry["packet"]));
    }
    std::vector<TelemetrySample> samples;
    for (const auto& payload : payloads) samples.push_back(msfs.normalize_with_diagnostics(payload, msfs_fixture().profile_of(0)).sample);
    std::vector<flyvane_v2::core::CoveragePacketArguments> packets(payloads.size());
    // The pointers are taken when both lists are complete. Taken while the lists were still
    // growing, they would be left behind as soon as the elements moved.
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      packets[i].payload = &payloads[i];
      packets[i].sample = &samples[i];
      packets[i].configured_profile = "pmdg777";
      packets[i].wall_epoch = 1798400000.0;
    }
    flyvane_v2::core::Pmdg777SensorCoverageTracker tracker;
    for (int r = 0; r < 3; ++r) {
      for (const auto& arguments : packets) keep(tracker.record(arguments));
    }
    items = probe_pmdg777_record_packet(tracker, packets);
  } else if (std::strncmp(loop, "chat_", 5) == 0) {
    const std::string frame = flyvane_bench::chat_message_frame_4k();
    const std::string text = flyvane_bench::chat_composer_text_500();
    // Both roads are run once whichever chat loop was asked for, so first-use work is done before
    // the count.
    keep(flyvane_v2::core::parse_server_frame(frame));
    keep(flyvane_v2::core::normalize_message_text(std::string_view(text)));
    if (std::strcmp(loop, "chat_parse_frame") == 0) items = probe_chat_parse_frame(frame);
    if (std::strcmp(loop, "chat_json_parse") == 0) items = probe_chat_json_parse(frame);
    if (std::strcmp(loop, "chat_normalize") == 0) items = probe_chat_normalize(text);
    if (std::strcmp(loop, "chat_icu_nfc") == 0) items = probe_chat_icu_nfc(text);
    // No chat loop returns 0, so a zero here means that the name after the prefix matched none of
    // the four.
    if (items == 0) return 2;
  } else if (std::strcmp(loop, "msfs_nav_guidance_record") == 0) {
    const flyvane_v2::Json packet = bench_nav_packet();
    TelemetrySample sample = msfs.normalize_with_diagnostics(packet, msfs_fixture().profile_of(0)).sample;
    // These six numbers and names repeat what bench_nav_packet wrote into the packet, so the
    // tracker finds a sample that belongs to it.
    sample.source_instance_id = "bench-connector";
    sample.source_packet_sequence = 70;
    sample.listener_packet_sequence = 9;
    sample.source_generation = 4;
    sample.aircraft_identity_generation = 2;
    sample.profile_generation = 1;
    // A quarter of a second after the observation time in the NAV block, so the block is older
    // than its reception and not from the future.
    sample.received_at_utc = "2026-12-19T08:00:01.000Z";
    // The index is built over packet and shared for as long as share lives, which is to the end of
    // this branch. Both must therefore be declared before the probe is called, and the packet must
    // not change under them.
    const flyvane_v2::CaselessIndex index(packet, flyvane_v2::CaselessFold::casefold, flyvane_v2::CaselessWins::last);
    const flyvane_v2::CaselessIndex::Share share(index);
    (void)index.position("loc_dev_dots");
    flyvane_v2::core::MSFSNavGuidanceEvidenceTracker tracker;
    for (int r = 0; r < 3; ++r) tracker.record(packet, sample);
    items = probe_msfs_nav_guidance_record(tracker, packet, sample);
  } else if (std::strcmp(loop, "msfs_delivery_normalize") == 0) {
    const flyvane_v2::Json block = bench_delivery_block();
    keep(flyvane_v2::core::msfs_definition_delivery::normalize(block));
    items = probe_msfs_delivery_normalize(block);
  } else if (std::strcmp(loop, "msfs_payload_fields") == 0) {
    flyvane_v2::Json block = bench_delivery_block();
    block["delivery_state"] = "DELIVERED";
    block["runtime_lifecycle_accepted"] = true;
    TelemetrySample sample("msfs", 1.0);
    // Equal to the aircraft generation in the delivery block. The block's connection generation 3
    // is likewise the source generation of the frame binding below.
    sample.aircraft_identity_generation = 5;
    sample.profile_generation = 0;
    // The sample carries the normalised form, made after the two extra fields were added to the
    // block, and the payload below gets the same form.
    sample.msfs_definition_delivery = *flyvane_v2::core::msfs_definition_delivery::normalize(block);
    sample.msfs_frame_binding = *flyvane_v2::pyjson::parse(R"({"contract": "simconnect_approach_v3", "reason": null,
      "source_generation": 3, "request_id": 1000000007, "request_window_sec": 0.02, "frame_period_sec": 0.02,
      "acquisition_age_sec": 0.05, "received_monotonic": 1000.0, "fields": {"ias_kts": "AIRSPEED INDICATED",
      "vs_fpm": "VERTICAL SPEED", "bank_deg": "PLANE BANK DEGREES", "radio_alt_ft": "RADIO HEIGHT",
      "gear_down": "GEAR HANDLE POSITION", "gear_position_nose": "GEAR CENTER POSITION",
      "gear_position_left": "GEAR LEFT POSITION", "gear_position_right": "GEAR RIGHT POSITION"}, "unbound": [],
      "runtime_chain_accepted": true})");
    flyvane_v2::Json payload = flyvane_v2::Json::object();
    payload["msfs_definition_delivery"] = *sample.msfs_definition_delivery;
    payload["field_freshness"] = flyvane_v2::Json::object();
    // Uses the same time as the counted calls, 1000.1, a tenth of a second after the binding's
    // reception at 1000.0.
    keep(flyvane_v2::core::payload_fields(sample, payload, 1000.1));
    items = probe_msfs_payload_fields(sample, payload);
  } else if (std::strcmp(loop, "forensic_project") == 0 || std::strcmp(loop, "forensic_prepare") == 0 ||
             std::strcmp(loop, "forensic_batch_id") == 0) {
    const std::vector<flyvane_v2::Json> samples = forensic_samples(finished_samples(&msfs, &xplane));
    // Projects each sample once, whichever of the three loops follows.
    for (const auto& sample : samples) keep(flyvane_v2::core::forensic::project(sample));
    items = std::strcmp(loop, "forensic_project") == 0   ? probe_forensic_project(samples)
            : std::strcmp(loop, "forensic_prepare") == 0 ? probe_forensic_prepare(samples)
                                                         : probe_forensic_batch_id(forensic_full_batch(samples));
  } else if (std::strcmp(loop, "capability_point_summary") == 0) {
    // This branch stands before the one for the prefix capability_, which would otherwise catch
    // the name and run the summary loop over documents. The window is declared before the metadata
    // that refers to it.
    CapabilityProbeWindow window;
    window.settings.sim_mode = "msfs";
    flyvane_v2::launcher::DetectionMetadata metadata(window);
    // A copy, because capability_inputs returns a temporary that is gone after this line.
    const flyvane_v2::Json identity = capability_inputs().identity;
    keep(metadata.sensor_capability_summary_metadata(&window.settings, &identity, std::nullopt, nullptr));  // warm
    items = probe_capability_point_summary(metadata, window.settings, identity);
  } else if (std::strncmp(loop, "capability_", 11) == 0) {
    const std::vector<TelemetrySample> samples = finished_samples(&msfs, &xplane);
    const CapabilityInputs in = capability_inputs();
    capability_build_rounds(samples, in, 1);  // warm
    std::vector<flyvane_v2::core::SensorCapabilityMap> maps;
    std::vector<flyvane_v2::Json> documents;
    // Fills the list in the order in which the overlay loop reads it, all samples of one round and
    // then the next. A different order would pair a sample with the other simulator's map.
    for (int r = 0; r < kRounds; ++r) {
      for (const TelemetrySample& sample : samples) {
        maps.push_back(flyvane_v2::core::sensor_capabilities::base_sensor_map(sample.sim == "msfs" ? "msfs" : "xplane"));
      }
    }
    for (const TelemetrySample& sample : samples) {
      flyvane_v2::core::CapabilityMatrixInputs inputs;
      // Without identity, profile data or switch health, so these documents rest on the profile
      // key and the sample only.
      inputs.profile_key = sample.sim == "msfs" ? "pmdg737" : "zibo";
      inputs.runtime_sample = &sample;
      documents.push_back(flyvane_v2::core::build_capability_matrix(inputs).to_dict());
    }
    if (std::strcmp(loop, "capability_build") == 0) {
      items = probe_capability_build(samples, in);
    } else if (std::strcmp(loop, "capability_beacon_part") == 0) {
      capability_build_rounds(samples, in, 1, &flyvane_v2::core::live_score::beacon_capability_part());  // warm
      items = probe_capability_beacon_part(samples, in);
    } else if (std::strcmp(loop, "capability_runtime_overlay") == 0) {
      const flyvane_v2::Json context = *flyvane_v2::pyjson::parse(R"({"valid":true,"limitation_reason":null})");
      items = probe_capability_runtime_overlay(samples, maps, context);
    } else {
      items = probe_capability_summary(documents);
    }
  } else if (std::strncmp(loop, "nav_evidence_", 13) == 0) {
    if (std::strcmp(loop, "nav_evidence_observe_xplane") == 0 || std::strcmp(loop, "nav_evidence_observe_msfs") == 0) {
      const bool xplane = std::strcmp(loop, "nav_evidence_observe_xplane") == 0;
      // Simulator and profile are chosen to go with the payloads below, so each recorder gets
      // traffic of its own kind.
      const auto recorder = xplane ? nav_recorder("xplane", "zibo") : nav_recorder("msfs", "fbw_a32nx");
      std::vector<flyvane_v2::Json> payloads;
      if (xplane) {
        for (const auto& p : flyvane_bench::xplane_payloads()) payloads.push_back(p.payload);
      } else {
        payloads = nav_msfs_payloads();
      }
      for (std::size_t from = 0; from < payloads.size(); from += 16) {  // warm
        (void)probe_nav_evidence_observe(*recorder, payloads, from);
        (void)recorder->drain_queue();
      }
      for (int r = 0; r < kRounds; ++r) {
        for (std::size_t from = 0; from < payloads.size(); from += 16) {
          // Adds up the batches as they are returned, including a shorter last one. The drain that
          // follows lies outside the probe function, so it makes room without being counted.
          items += probe_nav_evidence_observe(*recorder, payloads, from);
          (void)recorder->drain_queue();
        }
      }
    } else if (std::strcmp(loop, "nav_evidence_record") == 0) {
      const auto recorder = nav_recorder("xplane", "default");
      std::vector<ne::PassiveItem> items_in;
      // The items are built beforehand, so creating their strings does not enter the recording
      // figure.
      for (int i = 0; i < 400; ++i) items_in.push_back(nav_item(i));
      items = probe_nav_evidence_record(*recorder, items_in);
    } else {
      // A store at its budget: every class full, the first event and no room left.
      const auto recorder = nav_recorder("xplane", "default");
      for (int i = 0; i < 700; ++i) {
        // Passive items and automatic records go in alternately, so both kinds compete for the
        // store while it fills.
        recorder->record_item(nav_item(i));
        flyvane_v2::Json filler = *flyvane_v2::pyjson::parse(
            R"({"schema_version": "flyvane_v2.nav_fma_automatic_observation.v1", "authority_eligible": false})");
        // Even rounds write a mode change, odd ones a stale source, 350 of each. The 1500 filler
        // characters let the budget run out after fewer records.
        filler["event_type"] = i % 2 ? "SOURCE_STALE" : "RAW_MODE_CHANGE";
        filler["limitation_reason"] = std::string(1500, 'x');
        recorder->record_automatic(filler);
      }
      flyvane_v2::Json record = *flyvane_v2::pyjson::parse(
          R"({"schema_version": "flyvane_v2.nav_fma_automatic_observation.v1", "event_type": "RAW_MODE_CHANGE",
              "simulator": "xplane", "aircraft_profile": "zibo", "source_name": "laminar/B738/autopilot/pfd_hdg_mode",
              "raw_value": 2.0, "source_freshness": "FRESH", "authority_eligible": false})");
      items = probe_nav_evidence_record_automatic(*recorder, record);
    }
  } else if (std::strncmp(loop, "audit_", 6) == 0) {
    // Created for the audit loops only, since it loads two catalogs and makes a spool directory,
    // which is removed again when this branch ends.
    AuditProbe probe;
    std::vector<flyvane_v2::Json> msfs_payloads = msfs_fixture().packets;
    std::vector<flyvane_v2::Json> xplane_payloads;
    for (const auto& p : flyvane_bench::xplane_payloads()) xplane_payloads.push_back(p.payload);
    if (std::strcmp(loop, "audit_observe_steady") == 0) {
      (void)probe_audit_observe_steady(probe, msfs_payloads, xplane_payloads);  // warm: first sight of each source
      items = probe_audit_observe_steady(probe, msfs_payloads, xplane_payloads);
    } else if (std::strcmp(loop, "audit_observe_changes") == 0) {
      // Each list is made from the index of the runtime that will read it, 200 payloads per
      // simulator.
      const auto msfs_changing = audit_changing_payloads(msfs_payloads.front(), *probe.msfs, 200);
      const auto xplane_changing = audit_changing_payloads(xplane_payloads.front(), *probe.xplane, 200);
      (void)probe_audit_observe_changes(probe, {msfs_changing.front()}, {xplane_changing.front()});
      items = probe_audit_observe_changes(probe, msfs_changing, xplane_changing);
      // Goes to stderr because stdout carries nothing but the item count. The numbers are needed
      // to turn the cost per payload into a cost per changed source.
      std::fprintf(stderr, "changed sources per payload: msfs %zu, xplane %zu\n", probe.msfs->transport_index().size(),
                   probe.xplane->transport_index().size());
    } else {
      items = probe_audit_writer(probe);
    }
  } else {
    std::fprintf(stderr,
                 "usage: instructions_probe msfs_pass|msfs_parse|msfs_parse_spare|msfs_parse_worst60k|"
                 "msfs_parse_worst60k_spare|msfs_normalize|xplane_pass|msfs_listener_packet|"
                 "msfs_listener_fenix|msfs_listener_fenix_steady|msfs_listener_fenix_tracked|msfs_listener_worst60k|sample_copy_destroy|"
                 "sample_dumps_to_dict|sample_to_dict_text|sample_to_dict_text_msfs|sample_to_dict_text_xplane|"
                 "coverage_record_packet|coverage_refused_packet|beacon_record_packet|beacon_record_packet_kept|"
                 "msfs_listener_packet_beacon|msfs_listener_packet_tracked|msfs_listener_flight|msfs_listener_fenix_beacon|"
                 "msfs_listener_flight_cold|xplane_listener_flight|xplane_listener_flight_cold|"
                 "fenix_record_packet|"
                 "nav_observe_idle|nav_observe_sample|runway_observe_idle|fma_tracker_observe|fcu_project|"
                 "nav_fma_probe_unchanged|nav_fma_probe_changing|nav_fma_probe_line|"
                 "toliss_profile_detection|xplane_coverage_tick|xplane_coverage_refused|"
                 "addon_coverage_packet|addon_coverage_refused|pmdg777_record_packet|"
                 "chat_parse_frame|chat_json_parse|chat_normalize|chat_icu_nfc|"
                 "msfs_delivery_normalize|msfs_payload_fields|msfs_listener_packet_unevidenced|"
                 "msfs_contract_packet|msfs_contract_packet_unevidenced|msfs_contract_packet_12k|"
                 "msfs_contract_packet_12k_unevidenced|"
                 "forensic_project|forensic_prepare|forensic_batch_id|"
                 "capability_build|capability_beacon_part|capability_runtime_overlay|capability_summary|capability_point_summary|"
                 "audit_observe_steady|audit_observe_changes|audit_writer|"
                 "nav_evidence_observe_xplane|nav_evidence_observe_msfs|nav_evidence_record|"
                 "nav_evidence_record_automatic\n");
    return 2;
  }
  std::printf("%zu\n", items);
  return 0;
}
