// The connector return channel: loopback UDP commands to the connector's control port.

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener_values.hpp"
#include "flyvane_v2/platform/udp_socket.hpp"

namespace flyvane_v2::core {

namespace {

constexpr std::size_t kMaxRunwayCommandBytes = 4096;
constexpr double kControlSendTimeoutSec = 0.25;
// Counted in code points, not bytes: once escaped to ASCII, one character can take six bytes or
// more, so the datagram size is still checked separately.
constexpr std::size_t kMaxRequestIdChars = 64;

MSFSRunwayControlResult refused(std::string reason) { return MSFSRunwayControlResult{false, std::move(reason)}; }

}  // namespace

// Normalises and checks the arguments, then sends one datagram through a socket opened for this
// call. Success means only that the whole datagram was handed to the socket; no reply is read
// here.
MSFSRunwayControlResult MSFSUdpTelemetryListener::request_runway_geometry(std::string_view request_uuid,
                                                                          std::string_view arrival_icao,
                                                                          std::string_view capture_stage) const {
  std::string airport;
  // Other characters are dropped rather than refused, so " eg-ll " becomes "EGLL"; the length
  // check below sees only what is left.
  for (char c : text::to_upper(text::strip(arrival_icao))) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) airport.push_back(c);
  }
  const std::string stage = text::to_lower(text::strip(capture_stage));
  if (airport.size() < 3 || airport.size() > 8 || (stage != "post_landing" && stage != "arrival_context")) {
    return refused("invalid_control_request");
  }
  std::int64_t port = 0;
  {
    // Held just long enough to copy the port, so a send that waits out its timeout does not block
    // other users of the lock.
    std::lock_guard lock(lock_);
    port = port_;
  }
  Json command = Json::object();
  command["arrival_icao"] = airport;
  command["capture_stage"] = stage;
  // The id is cut, not refused, when too long, and an empty one passes; an id over 64 characters
  // goes out shortened.
  command["request_uuid"] = text::truncate_code_points(request_uuid, kMaxRequestIdChars);
  command["schema_version"] = "flyvane_v2.msfs_runway_geometry_command.v1";
  const std::string datagram = pyjson::dumps_compact(command, /*ensure_ascii=*/true, /*sort_keys=*/true);
  if (datagram.size() > kMaxRunwayCommandBytes) return refused("oversized_control_request");

  auto opened = open_control_socket_();
  if (!opened.ok()) return refused("control_send_oserror");
  const std::shared_ptr<platform::UdpSocket> socket = std::move(opened).value();
  socket->set_timeout(kControlSendTimeoutSec);
  const platform::SendResult sent = socket->send_to(datagram, platform::Ipv4Address{"127.0.0.1", msfs_udp_listener_values::control_port(port)});
  socket->close();
  switch (sent.status) {
    case platform::SendStatus::timed_out:
      return refused("control_send_timeout");
    case platform::SendStatus::failed:
      return refused("control_send_oserror");
    case platform::SendStatus::sent:
      break;
  }
  // A short count would leave the connector with incomplete JSON, so it is reported as a failure.
  if (sent.bytes_sent != datagram.size()) return refused("partial_control_send");
  return MSFSRunwayControlResult{true, ""};
}

}  // namespace flyvane_v2::core
