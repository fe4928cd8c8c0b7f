/*
 * Plays the simulator in an RREF exchange, so that a listener gets timed replies from replayed
 * values. start_replay_feeder runs feed on its own thread; each pass waits in a receive and, once
 * a reply is due, reads the current target, computes the replay values and has rref_reply pack
 * them. The stop event is checked between passes. Sent datagrams are recorded in the shared stats,
 * which also go into the judging of socket errors.
 */
#include "flyvane_v2/tools/windows_probe_feeder.hpp"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "flyvane_v2/core/listeners/xplane_udp_listener_planning.hpp"
#include "flyvane_v2/platform/udp_socket.hpp"
#include "flyvane_v2/tools/windows_probe_replay.hpp"

namespace flyvane_v2::tools::performance {

namespace {

constexpr std::string_view kHeader = "RREF,";
constexpr std::string_view kLoopback = "127.0.0.1";

// Shifting gives the same bytes on any host: 0x01020304 goes out as 04 03 02 01.
void append_le32(std::string& out, std::uint32_t bits) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((bits >> shift) & 0xFFU));
}

}  // namespace

Result<std::string> rref_reply(const core::xplane_listener::XPlaneSubscriptionPlan* plan, const Json& values) {
  std::string out(kHeader);
  if (plan == nullptr) return out;
  out.reserve(kHeader.size() + 8 * plan->entries.size());
  for (const core::xplane_listener::PlanEntry& entry : plan->entries) {
    const Json* value = find_entry(values, entry.dataref);
    if (value == nullptr) continue;
    if (!value->is_number()) return Error{"TypeError", "required argument is not a float: " + entry.dataref};
    const double number = value->get<double>();
    // A finite double beyond float's range has no defined cast, so it is refused; NaN and the
    // infinities have float forms and pass.
    if (std::isfinite(number) && std::fabs(number) > static_cast<double>(FLT_MAX)) {
      return Error{"OverflowError", "float too large to pack with f format: " + entry.dataref};
    }
    append_le32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(entry.index)));
    append_le32(out, std::bit_cast<std::uint32_t>(static_cast<float>(number)));
  }
  return out;
}

std::optional<Error> feed(const ReplayFeeder& feeder) {
  const ProbeStopEvent& stop = *feeder.stop;
  // The error itself when it ends the feeder; nothing when it was an absorbed reset.
  auto fatal = [&](const std::optional<Error>& reported, const char* fallback) -> std::optional<Error> {
    const Error error = reported.value_or(Error{"OSError", fallback});
    // A true answer means the error ends the feeder; false means it was absorbed and the loop goes
    // on.
    if (replay_socket_reset(SocketError::from(error), stop, *feeder.stats)) return error;
    return std::nullopt;
  };
  std::vector<char> buffer(REPLAY_RECEIVE_BYTES);
  double next_packet = feeder.clock();
  while (!stop.is_set()) {
    const platform::ReceiveResult received = feeder.simulator->receive_from(buffer);
    if (received.status == platform::ReceiveStatus::failed || received.status == platform::ReceiveStatus::shut_down) {
      if (auto error = fatal(received.error, "[Errno 9] Bad file descriptor")) return error;
      continue;  // a reset in the receive step sends nothing in this pass
    }
    const double now = feeder.clock();
    // A request and a time-out both lead here, so the receive paces the loop and a reply may leave
    // slightly late: due at 10.00 but reached at 10.03, it puts the next one an interval after
    // 10.03.
    if (now < next_packet) continue;
    // From this reply, not the missed deadline: lateness is never made up in a burst.
    next_packet = now + RREF_REPLY_INTERVAL_SEC;
    // This local copy keeps the plan alive while rref_reply reads it through a bare pointer.
    const ReplayTarget target = feeder.target();
    const Json values = replay_values(now - feeder.started, *feeder.retained);
    Result<std::string> datagram = rref_reply(target.plan.get(), values);
    if (!datagram.ok()) return datagram.error();
    // Checked before the cast to 16 bits, which would turn 65536 into port 0.
    if (target.port < 0 || target.port > 65535) return Error{"OverflowError", "getsockaddrarg: port must be 0-65535."};
    const platform::SendResult sent =
        feeder.simulator->send_to(*datagram, platform::Ipv4Address{std::string(kLoopback), static_cast<std::uint16_t>(target.port)});
    if (sent.status == platform::SendStatus::sent) {
      feeder.stats->record_sent(datagram->size());
      continue;
    }
    // next_packet has already moved on, so an absorbed failure is not retried before the next
    // interval.
    if (auto error = fatal(sent.error, "timed out")) return error;  // a failed datagram is not counted
  }
  return std::nullopt;
}

NamedThread start_replay_feeder(ReplayFeeder feeder) {
  return NamedThread(
      std::string(REPLAY_FEEDER_THREAD),
      [feeder = std::move(feeder)]() {
        if (std::optional<Error> error = feed(feeder)) throw std::runtime_error(error->describe());
      },
      /*daemon=*/true);
}

}  // namespace flyvane_v2::tools::performance
