// The MSFS listener's datagram intake, the way the receive thread runs it: each line of the
// input is one datagram (any bytes), through one fresh listener in order, since the sender
// arbitration, the identity generations and the probe-evidence fence carry over from one
// packet to the next. The connector ownership arbiter reads the same packets and is covered
// here with them. A line may start with one control byte from 0x80 to 0xBF (never the first
// byte of a UTF-8 text) choosing the sender (its low two bits) and how many seconds pass
// before the datagram (the next four), so staleness and failover are reached; other lines come
// from the first sender a frame (1/30 s) after the one before.
// A sensor audit without the source-profile capability watches the packets, so the audit's
// hand-over and the FSLabs FCU fence run too.
// Promises checked: no datagram makes a step throw; every datagram is counted as received,
// and no more are published than received; the audit is handed objects only, and never the
// FCU envelope (it cannot be scoped to a profile); the published sample's text form equals
// its JSON form; and the status and diagnostics readers work on whatever the packets left.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "input_lines.hpp"

namespace {

using namespace flyvane_v2;

constexpr int kMaxDatagrams = 8;

struct Sender {
  const char* host;
  std::int64_t port;
};
constexpr std::array<Sender, 4> kSenders{{{"127.0.0.1", 50000}, {"127.0.0.1", 50001}, {"192.168.1.7", 50000},
                                          {"10.0.0.2", 61000}}};

[[noreturn]] void fail(const char* what, std::string_view datagram, const std::string& detail) {
  std::fprintf(stderr, "%s\n datagram: %.*s\n detail: %s\n", what, static_cast<int>(datagram.size()), datagram.data(),
               detail.c_str());
  std::abort();
}

// The window's sensor audit as far as the listener sees it: it keeps nothing and checks what
// it is handed.
class CheckingAudit final : public core::MSFSSensorAuditObserver {
 public:
  bool start() override { return true; }
  void observe_payload(std::shared_ptr<const Json> payload, const std::optional<Json>& /*freshness*/,
                       std::optional<std::int64_t> /*connector_generation*/,
                       std::optional<std::int64_t> /*aircraft_identity_generation*/) override {
    if (!payload || !payload->is_object()) fail("the audit was handed no object", "", "");
    const Json* envelope = find_entry(*payload, "msfs_fslabs_fcu_diagnostics");
    if (envelope != nullptr && !envelope->is_null()) {
      fail("the FCU envelope passed the fence to an unscoped audit", "", pyjson::dumps(*envelope));
    }
  }
  [[nodiscard]] bool active() const override { return true; }
  void finish(std::string_view /*reason*/) override {}
};

// One profile cache for every input: it only reads the committed profiles folder, and
// reading it again per input would be most of the time an input takes.
std::shared_ptr<core::ProfileCache> shared_profiles() {
  static const auto cache =
      std::make_shared<core::ProfileCache>(std::filesystem::path(FLYVANE_SOURCE_DIR "/profiles"), [] { return 0.0; });
  return cache;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto clock = std::make_shared<double>(5000.0);
  core::MSFSUdpListenerOptions options;
  options.profile_cache = shared_profiles();
  options.automatic_fma_enabled = true;
  options.monotonic_clock = [clock] { return *clock; };
  options.wall_clock = [clock] { return 1.7e9 + *clock; };
  options.sensor_audit = std::make_shared<CheckingAudit>();
  // No network: the FSLabs confirmations that packets make confirmable are not sent anywhere.
  options.open_control_socket = []() -> Result<std::shared_ptr<platform::UdpSocket>> {
    return Error{"OSError", "no network in the fuzz target"};
  };
  core::MSFSUdpTelemetryListener listener(std::move(options));

  fuzz::InputLines lines(input);
  for (int count = 0; count < kMaxDatagrams; ++count) {
    const std::optional<std::string_view> next = lines.next();
    if (!next) break;
    std::string_view datagram = *next;
    Sender sender = kSenders[0];
    double advance = 1.0 / 30.0;
    if (!datagram.empty()) {
      const auto control = static_cast<unsigned char>(datagram.front());
      if (control >= 0x80 && control <= 0xBF) {
        sender = kSenders[control & 3U];
        advance = static_cast<double>((control >> 2U) & 0xFU);
        datagram.remove_prefix(1);
      }
    }
    *clock += advance;
    try {
      listener.process_datagram(datagram, sender.host, sender.port);
      const core::MSFSUdpListenerStatus status = listener.status();
      if (status.received_packet_count != count + 1 || status.packet_count > status.received_packet_count) {
        fail("the packet counts lost track", datagram, pyjson::dumps(status.to_dict()));
      }
      if (const auto sample = listener.latest_sample()) {
        const std::string direct = sample->to_dict_text();
        const std::string via_tree = pyjson::dumps(sample->to_dict());
        if (direct != via_tree) fail("the sample's text differs from its JSON form", datagram, direct + "\n " + via_tree);
      }
    } catch (const std::exception& e) {
      fail("a datagram made a step throw", datagram, e.what());
    }
    (void)listener.drain_logs(1000);
  }
  try {
    (void)pyjson::dumps(listener.status().to_dict());
    (void)pyjson::dumps(listener.connector_ownership_diagnostics());
    (void)pyjson::dumps(listener.active_sender_inventory());
    (void)pyjson::dumps(listener.field_instrumentation_summary());
    (void)pyjson::dumps(listener.field_instrumentation_history());
    (void)pyjson::dumps(listener.fslabs_audit_fence_status());
    (void)pyjson::dumps(listener.profile_context());
  } catch (const std::exception& e) {
    fail("a diagnostics reader threw", input, e.what());
  }
  return 0;
}
