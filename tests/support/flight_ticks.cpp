/*
 * Flies a scripted flight through a listener's own decoding. The constructor builds one listener,
 * for MSFS or X-Plane; each next() then sets the shared manual clock, takes the flight's moment
 * for that tick, encodes it as that simulator's datagram and returns the sample decoded from it.
 * Tick counter and clock only move forward, so a flight is read once, start to end, and
 * first_sample_in() uses up the ticks it passes.
 */
#include "support/flight_ticks.hpp"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_planning.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "support/little_endian.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/profiles_fixture.hpp"

namespace flyvane_v2::test {
namespace {

// Added to the monotonic reading to give wall time: the first tick, at 1000.0 s, reads 1797001000
// s.
constexpr double kWallEpochSec = 1'797'000'000.0;
constexpr std::size_t kMaxRrefValuesPerDatagram = 1000;  // as X-Plane bounds its replies

}  // namespace

struct FlightTicks::Impl {
  FlightSimulator simulator;
  // Held by reference, so the flight must outlive the ticks.
  const ScriptedFlight& flight;
  std::function<void(FlightMoment&)> adjust;
  // Shared with the listener's clock lambdas and with monotonic_clock(), so a clock handed out
  // stays valid after the ticks are gone.
  std::shared_ptr<double> mono = std::make_shared<double>(1000.0);
  std::int64_t tick = 0;
  std::int64_t packets = 0;
  std::shared_ptr<const core::TelemetrySample> last_sample;

  ConnectorPacketSource connector;
  std::unique_ptr<core::MSFSUdpTelemetryListener> msfs;
  // Declared before `xplane` and so destroyed after it: the listener's loader is given this
  // directory.
  TempProfilesDir profiles;
  std::unique_ptr<core::XPlaneUdpTelemetryListener> xplane;

  Impl(FlightSimulator sim, const ScriptedFlight& f, std::function<void(FlightMoment&)> a)
      : simulator(sim), flight(f), adjust(std::move(a)) {
    const std::shared_ptr<double> clock = mono;
    if (simulator == FlightSimulator::msfs) {
      core::MSFSUdpListenerOptions o;
      o.automatic_fma_enabled = false;
      o.monotonic_clock = [clock] { return *clock; };
      o.wall_clock = [clock] { return kWallEpochSec + *clock; };
      o.open_control_socket = []() -> Result<std::shared_ptr<platform::UdpSocket>> {
        return Error{"OSError", "a decode-only listener sends nothing"};
      };
      msfs = std::make_unique<core::MSFSUdpTelemetryListener>(std::move(o));
      // `xplane` stays null here, as `msfs` does on the other path; next() picks the decoder by
      // `simulator`.
      return;
    }
    profiles.profile("default", R"({"name": "default"})");
    core::XPlaneUdpListenerOptions o;
    o.profile_loader = std::make_shared<core::ProfileLoader>(profiles.dir());
    o.automatic_fma_enabled = false;
    o.clocks.monotonic = [clock] { return *clock; };
    o.clocks.wall = [clock] { return kWallEpochSec + *clock; };
    xplane = std::make_unique<core::XPlaneUdpTelemetryListener>(std::move(o));
    // decode_xplane() takes each value's index from this plan, so it must be installed before the
    // first tick.
    if (const auto error = xplane->install_plan()) throw std::runtime_error("flight ticks: " + error->describe());
  }

  std::shared_ptr<const core::TelemetrySample> decode_msfs(const FlightMoment& moment) {
    const Json packet = connector.next(msfs_connector_payload(moment, flight.options().sim_rate));
    msfs->process_datagram(pyjson::dumps_compact(packet), "127.0.0.1", 50000);
    ++packets;
    (void)msfs->drain_logs();
    // A listener that is not running never calls its sample operational; the published one
    // is what a running listener hands the tick while its packets are fresh.
    return msfs->latest_raw_sample();
  }

  // The subscribed values as one RREF reply. X-Plane splits its replies, but the tick reads
  // only the newest sample, which holds the same values either way.
  std::shared_ptr<const core::TelemetrySample> decode_xplane(const FlightMoment& moment) {
    const auto plan = xplane->subscription_plan();
    const std::map<std::string, float> values = xplane_rref_values(moment, flight.options().sim_rate);
    std::string datagram = "RREF,";
    for (const auto& [dataref, value] : values) {
      // A value the plan does not subscribe to has no index and is left out. Each one kept adds 8
      // bytes, index then float: three values make 5 + 3 * 8 = 29 bytes.
      if (const core::xplane_listener::PlanEntry* entry = plan->find(std::string_view(dataref))) {
        datagram += le32(static_cast<std::uint32_t>(entry->index)) + le_float(value);
      }
    }
    core::XPlaneDecodedPacket packet = xplane->decode_packet(datagram);
    ++packets;
    (void)xplane->drain_logs();
    if (packet.empty()) return nullptr;
    xplane->adopt_payload(packet.payload);
    return packet.sample;
  }
};

FlightTicks::FlightTicks(FlightSimulator simulator, const ScriptedFlight& flight,
                         std::function<void(FlightMoment&)> adjust)
    : impl_(std::make_unique<Impl>(simulator, flight, std::move(adjust))) {}

FlightTicks::~FlightTicks() = default;

std::optional<FlightTick> FlightTicks::next() {
  Impl& d = *impl_;
  // A tick that finds nothing newly published (the MSFS listener elects its sender over the
  // first datagrams) hands the window nothing; the next one tries again.
  for (;;) {
    const double sim_sec = d.flight.datagram_sim_sec(d.tick, 1.0 / kTickSec);
    // The counter is not advanced here, so a later call asks for the same tick again.
    if (sim_sec > d.flight.end_sec()) return std::nullopt;
    *d.mono = 1000.0 + static_cast<double>(d.tick) * kTickSec;
    // Advanced before decoding, so a tick without a new sample is passed over, not repeated. Tick
    // 3 decodes at 1000 + 3 * 0.5 = 1001.5 s.
    ++d.tick;
    FlightMoment moment = d.flight.at(sim_sec);
    if (d.adjust) d.adjust(moment);
    auto sample = d.simulator == FlightSimulator::msfs ? d.decode_msfs(moment) : d.decode_xplane(moment);
    // Compares pointers, not values: the MSFS listener may still hold the sample of an earlier
    // tick.
    if (!sample || sample == d.last_sample) continue;
    d.last_sample = sample;
    // The moment includes what `adjust` changed, and the packet count includes datagrams that gave
    // no new sample.
    return FlightTick{std::move(sample), moment, d.packets};
  }
}

std::function<double()> FlightTicks::monotonic_clock() const {
  return [clock = impl_->mono] { return *clock; };
}

std::shared_ptr<const core::TelemetrySample> first_sample_in(FlightTicks& ticks, ScriptedStage stage) {
  // Stays null when the ticks have already run out.
  std::shared_ptr<const core::TelemetrySample> sample;
  while (const std::optional<FlightTick> tick = ticks.next()) {
    sample = tick->sample;
    if (tick->moment.stage == stage) break;
  }
  return sample;
}

}  // namespace flyvane_v2::test
