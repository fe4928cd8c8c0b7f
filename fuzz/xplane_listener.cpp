// The X-Plane listener's datagram decode: RREF replies and legacy DATA datagrams straight
// into decode_packet, the receive path after the socket, with the real adapter and the
// installed profiles. The listener keeps state across datagrams (the observation cache,
// the published payload each assembly starts from, the aircraft identity and its profile
// switches), so one input is a short stream through one fresh, never-started listener:
//
//   byte 0: the start-up profile (low five bits, see kProfiles), a reader of every published
//           payload and sample (0x20), a sensor audit that subscribes the standard autopilot
//           datarefs (0x40) and the automatic FMA capture (0x80);
//   then records of [u8 clock step in 50 ms][u16 little-endian length][datagram bytes],
//   the last one cut short by the input's end (at most kMaxDatagrams of kMaxInputBytes).
//
// Promises checked: no datagram makes the decode throw, a decoded packet carries its
// sample, payload and diagnostics together (or none), its payload is a mapping with a
// freshness entry for every subscribed dataref's value, the sample's text forms agree, and the
// diagnostics read afterwards do not throw. The receive loop writes no payload's JSON and no
// sample's text (a reader asks for them, a few times a second), and writing them costs more
// than the decodes of a stream: without the reader bit only the last published payload is
// read, after the stream; with it every payload and sample is, before the next assembly
// copies the payload (seeds with_reader_* start the fuzzer on both).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/xplane.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_catalog.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_planning.hpp"
#include "flyvane_v2/core/sensors/universal_ap_liveness.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace {

namespace fv = flyvane_v2;

constexpr std::string_view kProfiles[] = {"default", "zibo", "toliss", "levelup", "felis_tu154", "xcrafts_e170"};
// A datagram costs about as much as the payload it builds (every value seen so far with its
// freshness), so an input is kept to a few datagrams and a few kilobytes: a run of the
// receive path, not a flight.
constexpr std::size_t kMaxDatagrams = 6;
constexpr std::size_t kMaxInputBytes = 4096;

[[noreturn]] void listener_fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n  %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A sensor audit as the client attaches one: it subscribes the standard autopilot
// datarefs (a command row and a row of no usable rate among them, which are never
// subscribed) and takes the DATA payloads too.
class FuzzAudit : public fv::core::XPlaneSensorAuditObserver {
 public:
  FuzzAudit() {
    auto rows = std::make_shared<fv::core::SensorAuditSubscriptionView>();
    for (const std::string_view source : fv::core::XPLANE_STANDARD_AP_SOURCES) {
      rows->sources.push_back({"xplane", std::string(source), "dataref", true, 10.0});
    }
    rows->sources.push_back({"xplane", "sim/operation/pause_toggle", "command", true, 1.0});
    rows->sources.push_back({"xplane", "sim/cockpit2/autopilot/heading_mode", "dataref", true, std::nan("")});
    catalog_ = std::move(rows);
  }
  std::shared_ptr<const fv::core::SensorAuditSubscriptionView> catalog() const override { return catalog_; }
  bool active() const override { return true; }
  bool start() override { return true; }
  void finish(std::string_view) override {}
  bool offers_bundle_snapshot() const override { return true; }
  void observe_payload(const fv::Json& payload, const fv::core::XPlaneObservedFreshness& observed, std::int64_t,
                       std::int64_t, std::optional<std::string_view>) override {
    if (!payload.is_object()) listener_fail("the audit was handed a payload that is not a mapping", payload.dump());
    const fv::Json* freshness = observed.json();
    if (freshness != nullptr && !freshness->is_object()) listener_fail("the audit was handed freshness that is not a mapping", "");
  }

 private:
  std::shared_ptr<const fv::core::SensorAuditSubscriptionView> catalog_;
};

// The payload is a mapping, and every value of a subscribed dataref it publishes has its
// freshness entry.
void check_payload(const fv::core::xplane_listener::XPlaneSubscriptionPlan& plan, const fv::Json& payload) {
  if (!payload.is_object()) listener_fail("a payload that is not a mapping", payload.dump());
  const fv::Json* freshness = fv::find_entry(payload, "_field_freshness");
  if (freshness == nullptr || !freshness->is_object()) listener_fail("a payload without its freshness map", "");
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    const std::string& key = it.key();
    if (plan.find(std::string_view(key)) == nullptr) continue;
    if (fv::find_entry(*freshness, key) == nullptr) listener_fail("a published value without a freshness entry", key);
  }
}

// The sample's direct text form is the writer's text of its mapping.
void check_sample_texts(const fv::core::TelemetrySample& sample) {
  const std::string direct = sample.to_dict_text();
  const std::string written = fv::pyjson::dumps(sample.to_dict());
  if (direct != written) listener_fail("to_dict_text differs from the writer's text of to_dict", direct + "\n  " + written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  size = std::min(size, kMaxInputBytes);
  double mono = 1000.0;
  fv::core::XPlaneUdpListenerOptions options;
  const auto profile = static_cast<std::uint8_t>((data[0] & 0x1FU) % std::size(kProfiles));
  options.profile_name = std::string(kProfiles[profile]);
  const bool read_every_packet = (data[0] & 0x20U) != 0;
  options.automatic_fma_enabled = (data[0] & 0x80U) != 0;
  if ((data[0] & 0x40U) != 0) options.sensor_audit = std::make_shared<FuzzAudit>();
  options.adapter = std::make_shared<fv::adapters::XPlaneTelemetryAdapter>(
      fv::adapters::XPlaneAdapterOptions{.monotonic_clock = [&mono] { return mono; }});
  options.clocks.monotonic = [&mono] { return mono; };
  options.clocks.wall = [&mono] { return 1700000000.0 + mono; };
  options.clocks.performance = [&mono] { return mono; };
  fv::core::XPlaneUdpTelemetryListener listener(std::move(options));
  // Planned once per profile, audit and FMA setting: planning reads the profile files and
  // costs more than the stream's decodes.
  static std::map<std::uint8_t, std::shared_ptr<const fv::core::xplane_listener::XPlaneSubscriptionPlan>> plans;
  const auto configuration = static_cast<std::uint8_t>((data[0] & 0xC0U) | profile);
  auto& plan = plans[configuration];
  if (plan == nullptr) {
    if (const auto error = listener.install_plan()) listener_fail("no subscription plan", error->describe());
    plan = listener.subscription_plan();
  } else if (const auto error = listener.install_plan(plan)) {
    listener_fail("a plan of the same configuration refused", error->describe());
  }

  fv::core::XPlaneDecodedPacket last;
  std::size_t at = 1;
  for (std::size_t count = 0; count < kMaxDatagrams && at + 3 <= size; ++count) {
    mono += 0.05 * data[at];
    std::size_t length = static_cast<std::size_t>(data[at + 1]) | (static_cast<std::size_t>(data[at + 2]) << 8U);
    at += 3;
    length = std::min({length, size - at, static_cast<std::size_t>(fv::core::xplane_listener::MAX_PACKET_BYTES)});
    const std::string_view datagram(reinterpret_cast<const char*>(data + at), length);
    at += length;
    fv::core::XPlaneDecodedPacket packet;
    try {
      packet = listener.decode_packet(datagram);
    } catch (const std::exception& e) {
      listener_fail("a datagram made the decode throw", e.what());
    }
    const bool some = packet.sample || packet.payload || packet.diagnostics;
    if (some && !(packet.sample && packet.payload && packet.diagnostics)) {
      listener_fail("a decoded packet lacks its sample, payload or diagnostics", "");
    }
    if (!packet.payload) continue;
    if (read_every_packet) {
      check_payload(*plan, *packet.payload);
      check_sample_texts(*packet.sample);
    }
    // As the receive loop publishes it: the next assembly starts from this payload.
    listener.adopt_payload(packet.payload);
    last = std::move(packet);
  }
  if (last.payload && !read_every_packet) check_payload(*plan, *last.payload);
  try {
    (void)listener.rref_load_diagnostics();
    (void)listener.identity_summary();
    (void)listener.drain_logs();
  } catch (const std::exception& e) {
    listener_fail("the diagnostics of the stream threw", e.what());
  }
  return 0;
}
