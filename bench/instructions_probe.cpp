// Steady-state loops for `scripts/bench --instructions`: each loop runs in a function of
// its own so callgrind can count that function alone (--toggle-collect), after warm-up
// passes have filled the adapters' caches. Prints the number of items (packets, payloads,
// samples) the counted function handled; instructions per item is the count divided by it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adapter_fixtures.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/adapters/xplane.hpp"
#include "flyvane_v2/core/coverage/fenix_beacon_diagnostics.hpp"
#include "flyvane_v2/core/listeners/msfs_beacon_diagnostics_feed.hpp"
#include "flyvane_v2/core/listeners/msfs_coverage_member_feed.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage_tracker.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection_metadata.hpp"
#include "msfs_listener_datagrams.hpp"
#include "support/recorded_msfs_coverage.hpp"

namespace {

using flyvane_bench::msfs_fixture;
using flyvane_bench::xplane_payloads;
using flyvane_v2::adapters::MSFSTelemetryAdapter;
using flyvane_v2::adapters::XPlaneTelemetryAdapter;
using flyvane_v2::core::TelemetrySample;

constexpr int kRounds = 4;

// Keeps a result alive past the optimiser.
template <class T>
void keep(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

std::size_t msfs_rounds(MSFSTelemetryAdapter& adapter, int rounds) {
  const auto& f = msfs_fixture();
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
      auto parsed = flyvane_v2::pyjson::parse(f.lines[i]);
      auto result = adapter.normalize_with_diagnostics(*parsed, f.profile_of(i));
      keep(result);
    }
  }
  return static_cast<std::size_t>(rounds) * f.lines.size();
}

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
std::size_t parse_rounds(const std::vector<std::string>& documents, bool into_spare) {
  flyvane_v2::Json spare;
  for (int r = 0; r < kRounds; ++r) {
    for (const auto& document : documents) {
      auto parsed = into_spare ? flyvane_v2::pyjson::parse(document, {}, std::move(spare))
                               : flyvane_v2::pyjson::parse(document);
      keep(parsed);
      if (into_spare && parsed.ok()) spare = std::move(*parsed);
    }
  }
  return static_cast<std::size_t>(kRounds) * documents.size();
}
}  // namespace

extern "C" [[gnu::noinline]] std::size_t probe_msfs_parse_spare() { return parse_rounds(msfs_fixture().lines, true); }

extern "C" [[gnu::noinline]] std::size_t probe_msfs_parse_worst60k(const std::vector<std::string>& datagrams) {
  return parse_rounds(datagrams, false);
}

extern "C" [[gnu::noinline]] std::size_t probe_msfs_parse_worst60k_spare(const std::vector<std::string>& datagrams) {
  return parse_rounds(datagrams, true);
}

extern "C" [[gnu::noinline]] std::size_t probe_xplane_pass(XPlaneTelemetryAdapter& adapter) {
  return xplane_rounds(adapter, kRounds);
}

extern "C" [[gnu::noinline]] std::size_t probe_sample_copy_destroy(const std::vector<TelemetrySample>& samples) {
  for (int r = 0; r < kRounds; ++r) {
    for (const auto& sample : samples) {
      TelemetrySample copy(sample);
      keep(copy);
    }
  }
  return static_cast<std::size_t>(kRounds) * samples.size();
}

extern "C" [[gnu::noinline]] std::size_t probe_sample_dumps_to_dict(const std::vector<TelemetrySample>& samples) {
  for (int r = 0; r < kRounds; ++r) {
    for (const auto& sample : samples) {
      std::string text = flyvane_v2::pyjson::dumps(sample.to_dict());
      keep(text);
    }
  }
  return static_cast<std::size_t>(kRounds) * samples.size();
}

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
  return probe_sample_to_dict_text(samples);
}

extern "C" [[gnu::noinline]] std::size_t probe_sample_to_dict_text_xplane(const std::vector<TelemetrySample>& samples) {
  return probe_sample_to_dict_text(samples);
}

// The MSFS listener's per-packet steps on the airliner datagrams of the recording (as
// bench_msfs_listener's airliner row), after a warm round.
extern "C" [[gnu::noinline]] std::size_t probe_msfs_listener_packet(flyvane_v2::core::MSFSUdpTelemetryListener& listener) {
  const auto& f = msfs_fixture();
  const std::size_t airliner = f.lines.size() / 2;
  for (int r = 0; r < kRounds; ++r) {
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

// The same steps on the Fenix datagrams of 12 KB and on the 60 KB worst case (as
// bench_msfs_listener's rows): what each extra byte and key costs.
std::size_t msfs_listener_datagrams(flyvane_v2::core::MSFSUdpTelemetryListener& listener,
                                    const std::vector<std::string>& datagrams) {
  for (int r = 0; r < kRounds; ++r) {
    for (const std::string& datagram : datagrams) listener.process_datagram(datagram, "127.0.0.1", 50000);
    (void)listener.drain_logs(512);
  }
  return static_cast<std::size_t>(kRounds) * datagrams.size();
}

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

constexpr int kCoverageRounds = 200;

extern "C" [[gnu::noinline]] std::size_t probe_coverage_record_packet(
    flyvane_v2::core::ProfileSensorCoverageTracker& tracker, const flyvane_v2::core::CoveragePacketArguments& arguments) {
  for (int r = 0; r < kCoverageRounds; ++r) keep(tracker.record(arguments));
  return kCoverageRounds;
}

// The same packet under a profile the tracker does not cover: the profile gate refuses it.
extern "C" [[gnu::noinline]] std::size_t probe_coverage_refused_packet(
    flyvane_v2::core::ProfileSensorCoverageTracker& tracker, const flyvane_v2::core::CoveragePacketArguments& arguments) {
  for (int r = 0; r < kCoverageRounds; ++r) keep(tracker.record(arguments));
  return kCoverageRounds;
}

// The recorded Fenix packets (with their identity block, 12 KB each) handed to the beacon
// tracker one after another, as the listener hands each accepted packet: with the default
// interval most entries are not kept; with an interval of 0 every entry is kept.
struct BeaconPackets {
  std::vector<flyvane_v2::Json> payloads;
  std::vector<TelemetrySample> samples;
  flyvane_v2::Json resolution = flyvane_v2::Json{{"state", "on"},      {"source", "overlay"}, {"support", "supported"},
                                                 {"confidence", "high"}, {"reason", ""},        {"note", ""}};
};

constexpr int kBeaconRounds = 50;

std::size_t beacon_rounds(flyvane_v2::core::FenixBeaconDiagnosticsTracker& tracker, const BeaconPackets& packets,
                          double& epoch) {
  for (int r = 0; r < kBeaconRounds; ++r) {
    for (std::size_t i = 0; i < packets.payloads.size(); ++i) {
      epoch += 0.05;
      keep(tracker.record_packet(flyvane_v2::core::FenixBeaconPacket{.payload = packets.payloads[i],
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
  return beacon_rounds(tracker, packets, epoch);
}

// The listener with the beacon tracker that the window's listener runs.
void install_beacon_tracker(flyvane_v2::core::MSFSUdpListenerOptions& options) {
  options.beacon_diagnostics_tracker = std::make_shared<flyvane_v2::core::MSFSBeaconDiagnosticsFeed>(
      std::make_shared<flyvane_v2::core::FenixBeaconDiagnosticsTracker>());
}

// Every tracker the window's listener factory installs.
void install_window_trackers(flyvane_v2::core::MSFSUdpListenerOptions& options) {
  install_beacon_tracker(options);
  options.coverage_trackers[static_cast<std::size_t>(flyvane_v2::core::MSFSCoverageAircraft::fenix)] =
      std::make_shared<flyvane_v2::core::MSFSCoverageMemberFeed>(
          std::make_shared<flyvane_v2::core::FenixSensorCoverageTracker>());
}

// A recorded Fenix packet, with the sample and switch diagnostics the listener made of it,
// recorded again and again by the Fenix tracker: no material change, so no event is written.
extern "C" [[gnu::noinline]] std::size_t probe_fenix_record_packet(
    flyvane_v2::core::FenixSensorCoverageTracker& tracker, const flyvane_v2::core::CoveragePacketArguments& arguments) {
  for (int r = 0; r < kCoverageRounds; ++r) keep(tracker.record(arguments));
  return kCoverageRounds;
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

// The capability matrix of each recorded sample as the beacon evidence builds it: identity,
// profile data, switch health and the sample, then its mapping form.
struct CapabilityInputs {
  flyvane_v2::Json identity;
  flyvane_v2::Json profile_data;
  flyvane_v2::Json switch_health;
};

CapabilityInputs capability_inputs() {
  CapabilityInputs in;
  in.identity = *flyvane_v2::pyjson::parse(R"({"simulator":"msfs","aircraft_family":"b737","confidence":"high"})");
  in.profile_data = *flyvane_v2::pyjson::parse(
      R"({"name":"pmdg737","category":"airliner","disabled_checks":[],"limits":{},)"
      R"("metadata":{"simulator":"msfs","msfs_overlay":{"signals":{"beacon_on":{"support":"supported"}}}}})");
  in.switch_health = *flyvane_v2::pyjson::parse(
      R"({"beacon_on":{"state":"on","selected_source":"sim/cockpit2/switches/beacon_on","support":"supported",)"
      R"("confidence":"high"},"strobe_on":{"state":"off","source":"generic","support":"supported","confidence":"high"}})");
  return in;
}

std::size_t capability_build_rounds(const std::vector<TelemetrySample>& samples, const CapabilityInputs& in,
                                   int rounds) {
  for (int r = 0; r < rounds; ++r) {
    for (const TelemetrySample& sample : samples) {
      flyvane_v2::core::CapabilityMatrixInputs inputs;
      inputs.identity = &in.identity;
      inputs.profile_key = sample.sim == "msfs" ? "pmdg737" : "zibo";
      inputs.simulator = sample.sim;
      inputs.profile_data = &in.profile_data;
      inputs.runtime_switch_health = &in.switch_health;
      inputs.runtime_sample = &sample;
      flyvane_v2::Json document = flyvane_v2::core::build_capability_matrix(inputs).to_dict();
      keep(document);
    }
  }
  return static_cast<std::size_t>(rounds) * samples.size();
}

extern "C" [[gnu::noinline]] std::size_t probe_capability_build(const std::vector<TelemetrySample>& samples,
                                                                 const CapabilityInputs& in) {
  return capability_build_rounds(samples, in, kRounds);
}

// The runtime observation overlay alone over the full sensor map of each recorded sample;
// `maps` holds a fresh base map per sample and round, made before the count.
extern "C" [[gnu::noinline]] std::size_t probe_capability_runtime_overlay(
    const std::vector<TelemetrySample>& samples, std::vector<flyvane_v2::core::SensorCapabilityMap>& maps,
    const flyvane_v2::Json& context) {
  namespace sc = flyvane_v2::core::sensor_capabilities;
  for (int r = 0; r < kRounds; ++r) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      flyvane_v2::core::SensorCapabilityMap& sensors = maps[r * samples.size() + i];
      sc::SampleReader reader(&samples[i]);
      sc::apply_runtime_observations(sensors, reader, context);
      keep(sensors);
    }
  }
  return static_cast<std::size_t>(kRounds) * samples.size();
}

// The eleven-key summary of a capability document.
extern "C" [[gnu::noinline]] std::size_t probe_capability_summary(const std::vector<flyvane_v2::Json>& documents) {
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
  flyvane_v2::core::LauncherSettings settings{};
  flyvane_v2::core::LauncherSettings collected_settings() override { return settings; }
  bool has_detection_tracker() override { return false; }
  flyvane_v2::core::AircraftDetectionSummary aircraft_detection_summary(
      const flyvane_v2::core::LauncherSettings&, const flyvane_v2::launcher::ListenerPayload&) override {
    return flyvane_v2::core::AircraftDetectionSummary(std::make_shared<const flyvane_v2::Json>(flyvane_v2::Json::object()));
  }
  std::string effective_active_profile_name(const flyvane_v2::core::LauncherSettings&) override { return "pmdg737"; }
  std::optional<std::string> current_source_key(const flyvane_v2::core::LauncherSettings&) override { return "msfs"; }
  const flyvane_v2::core::ProfileLoader* profile_loader() override { return nullptr; }
  flyvane_v2::Json sensor_debug_aircraft_detection_details(const flyvane_v2::launcher::ListenerPayload&, std::string_view,
                                                           std::optional<std::string_view>) override {
    return flyvane_v2::Json::object();
  }
  flyvane_v2::launcher::CapabilityMatrixBuilder capability_matrix_builder() override { return {}; }
};

// The session context's and the runtime detection metadata's summary request at each
// telemetry point: equal inputs, so each is handed the kept answer.
extern "C" [[gnu::noinline]] std::size_t probe_capability_point_summary(
    flyvane_v2::launcher::DetectionMetadata& metadata, const flyvane_v2::core::LauncherSettings& settings,
    const flyvane_v2::Json& identity) {
  constexpr int kPoints = 200;
  for (int i = 0; i < kPoints; ++i) {
    flyvane_v2::Json summary = metadata.sensor_capability_summary_metadata(&settings, &identity, std::nullopt, nullptr);
    keep(summary);
  }
  return kPoints;
}

}  // namespace

int main(int argc, char** argv) {
  const char* loop = argc > 1 ? argv[1] : "";
  MSFSTelemetryAdapter msfs;
  XPlaneTelemetryAdapter xplane(flyvane_bench::xplane_options());
  msfs_rounds(msfs, 2);
  xplane_rounds(xplane, 2);
  std::size_t items = 0;
  if (std::strcmp(loop, "msfs_pass") == 0) {
    items = probe_msfs_pass(msfs);
  } else if (std::strcmp(loop, "msfs_parse") == 0) {
    items = probe_msfs_parse();
  } else if (std::strcmp(loop, "msfs_normalize") == 0) {
    items = probe_msfs_normalize(msfs);
  } else if (std::strcmp(loop, "msfs_parse_spare") == 0) {
    items = probe_msfs_parse_spare();
  } else if (std::strcmp(loop, "msfs_parse_worst60k") == 0 || std::strcmp(loop, "msfs_parse_worst60k_spare") == 0) {
    const std::vector<std::string> datagrams = flyvane_bench::worst_case_datagrams();
    parse_rounds(datagrams, true);
    items = std::strcmp(loop, "msfs_parse_worst60k") == 0 ? probe_msfs_parse_worst60k(datagrams)
                                                           : probe_msfs_parse_worst60k_spare(datagrams);
  } else if (std::strcmp(loop, "xplane_pass") == 0) {
    items = probe_xplane_pass(xplane);
  } else if (std::strcmp(loop, "msfs_listener_packet") == 0 || std::strcmp(loop, "msfs_listener_packet_beacon") == 0 ||
             std::strcmp(loop, "msfs_listener_packet_tracked") == 0) {
    const bool beacon = std::strcmp(loop, "msfs_listener_packet_beacon") == 0;
    const bool tracked = std::strcmp(loop, "msfs_listener_packet_tracked") == 0;
    flyvane_v2::core::MSFSUdpListenerOptions options;
    options.profile_cache = std::make_shared<flyvane_v2::core::ProfileCache>(flyvane_bench::profiles_dir());
    options.automatic_fma_enabled = false;
    if (beacon) install_beacon_tracker(options);
    if (tracked) install_window_trackers(options);
    flyvane_v2::core::MSFSUdpTelemetryListener listener(std::move(options));
    const auto& f = msfs_fixture();
    for (std::size_t i = 0; i < f.lines.size() / 2; ++i) listener.process_datagram(f.lines[i], "127.0.0.1", 50000);
    (void)listener.drain_logs(512);
    items = beacon    ? probe_msfs_listener_packet_beacon(listener)
            : tracked ? probe_msfs_listener_packet_tracked(listener)
                      : probe_msfs_listener_packet(listener);
  } else if (std::strcmp(loop, "msfs_listener_fenix") == 0 || std::strcmp(loop, "msfs_listener_fenix_steady") == 0 ||
             std::strcmp(loop, "msfs_listener_worst60k") == 0 || std::strcmp(loop, "msfs_listener_fenix_beacon") == 0 ||
             std::strcmp(loop, "msfs_listener_fenix_tracked") == 0) {
    const bool beacon = std::strcmp(loop, "msfs_listener_fenix_beacon") == 0;
    const bool tracked = std::strcmp(loop, "msfs_listener_fenix_tracked") == 0;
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
    packet.arguments.payload = &packet.payload;
    packet.arguments.sample = &packet.sample;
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
      packets.payloads.push_back(*flyvane_v2::pyjson::parse(datagram));
      packets.samples.push_back(msfs.normalize_with_diagnostics(packets.payloads.back(), f.fenix).sample);
    }
    flyvane_v2::core::FenixBeaconDiagnosticsSettings settings;
    if (kept) settings.unchanged_interval_sec = 0.0;
    flyvane_v2::core::FenixBeaconDiagnosticsTracker tracker(std::move(settings));
    double epoch = 1798400000.0;
    beacon_rounds(tracker, packets, epoch);
    items = kept ? probe_beacon_record_packet_kept(tracker, packets, epoch)
                 : probe_beacon_record_packet(tracker, packets, epoch);
  } else if (std::strcmp(loop, "fenix_record_packet") == 0) {
    flyvane_v2::core::MSFSUdpListenerOptions options;
    options.profile_cache = std::make_shared<flyvane_v2::core::ProfileCache>(flyvane_bench::profiles_dir());
    options.automatic_fma_enabled = false;
    flyvane_v2::core::MSFSUdpTelemetryListener listener(std::move(options));
    listener.process_datagram(flyvane_bench::fenix_datagrams().front(), "127.0.0.1", 50000);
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
  } else if (std::strcmp(loop, "capability_point_summary") == 0) {
    CapabilityProbeWindow window;
    window.settings.sim_mode = "msfs";
    flyvane_v2::launcher::DetectionMetadata metadata(window);
    const flyvane_v2::Json identity = capability_inputs().identity;
    keep(metadata.sensor_capability_summary_metadata(&window.settings, &identity, std::nullopt, nullptr));  // warm
    items = probe_capability_point_summary(metadata, window.settings, identity);
  } else if (std::strncmp(loop, "capability_", 11) == 0) {
    const std::vector<TelemetrySample> samples = finished_samples(&msfs, &xplane);
    const CapabilityInputs in = capability_inputs();
    capability_build_rounds(samples, in, 1);  // warm
    std::vector<flyvane_v2::core::SensorCapabilityMap> maps;
    std::vector<flyvane_v2::Json> documents;
    for (int r = 0; r < kRounds; ++r) {
      for (const TelemetrySample& sample : samples) {
        maps.push_back(flyvane_v2::core::sensor_capabilities::base_sensor_map(sample.sim == "msfs" ? "msfs" : "xplane"));
      }
    }
    for (const TelemetrySample& sample : samples) {
      flyvane_v2::core::CapabilityMatrixInputs inputs;
      inputs.profile_key = sample.sim == "msfs" ? "pmdg737" : "zibo";
      inputs.runtime_sample = &sample;
      documents.push_back(flyvane_v2::core::build_capability_matrix(inputs).to_dict());
    }
    if (std::strcmp(loop, "capability_build") == 0) {
      items = probe_capability_build(samples, in);
    } else if (std::strcmp(loop, "capability_runtime_overlay") == 0) {
      const flyvane_v2::Json context = *flyvane_v2::pyjson::parse(R"({"valid":true,"limitation_reason":null})");
      items = probe_capability_runtime_overlay(samples, maps, context);
    } else {
      items = probe_capability_summary(documents);
    }
  } else {
    std::fprintf(stderr,
                 "usage: instructions_probe msfs_pass|msfs_parse|msfs_parse_spare|msfs_parse_worst60k|"
                 "msfs_parse_worst60k_spare|msfs_normalize|xplane_pass|msfs_listener_packet|"
                 "msfs_listener_fenix|msfs_listener_fenix_steady|msfs_listener_fenix_tracked|msfs_listener_worst60k|sample_copy_destroy|"
                 "sample_dumps_to_dict|sample_to_dict_text|sample_to_dict_text_msfs|sample_to_dict_text_xplane|"
                 "coverage_record_packet|coverage_refused_packet|beacon_record_packet|beacon_record_packet_kept|"
                 "msfs_listener_packet_beacon|msfs_listener_packet_tracked|msfs_listener_fenix_beacon|fenix_record_packet|"
                 "capability_build|capability_runtime_overlay|capability_summary|capability_point_summary\n");
    return 2;
  }
  std::printf("%zu\n", items);
  return 0;
}
