// The connector ownership arbiter on a sequence of decoded packets, without the rest of the
// listener's steps (so far more sequences a second than through the listener, which feeds it
// the same packets). Each line of the input is one datagram's text, decoded as the listener
// decodes it; one that is not a JSON object counts as malformed, as there. A line may start
// with one control byte from 0x80 to 0xBF choosing the sender (its low two bits) and how
// many seconds pass before it (the next four); other lines come from the first sender a frame
// (1/30 s) later. A first line "#launch <id>" sets the expected managed launch id.
// Promises checked: no packet makes the arbiter throw; every decision carries a reason; an
// accepted packet is the authority's and a conflict is never accepted; the authority the
// decision names is the one the arbiter holds and still tracks; the sender table stays
// within its bound; the ownership document counts every packet received and every one
// accepted.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership.hpp"
#include "input_lines.hpp"

namespace {

using namespace flyvane_v2;

constexpr int kMaxPackets = 24;
constexpr std::string_view kLaunchLine = "#launch ";

struct Sender {
  const char* host;
  std::int64_t port;
};
constexpr std::array<Sender, 4> kSenders{{{"127.0.0.1", 50000}, {"127.0.0.1", 50001}, {"192.168.1.7", 50000},
                                          {" ::FFFF:10.0.0.2 ", 61000}}};

[[noreturn]] void fail(const char* what, std::string_view line, const std::string& detail) {
  std::fprintf(stderr, "%s\n packet: %.*s\n detail: %s\n", what, static_cast<int>(line.size()), line.data(),
               detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  double now = 100.0;
  // A small table, so the fuzzer reaches the pruning of senders too.
  core::MSFSConnectorSenderArbiter arbiter({.stable_packet_count = 2,
                                            .stale_after_sec = 5.0,
                                            .max_senders = 3,
                                            .clock = [&now] { return now; },
                                            .wall_clock = [&now] { return 1.7e9 + now; }});
  pyjson::ParseOptions listener_rules;  // the listener's: NaN literals, bad UTF-8 replaced
  listener_rules.strict_utf8 = false;
  listener_rules.max_depth = 256;

  std::int64_t received = 0;
  std::int64_t accepted = 0;
  fuzz::InputLines lines(input);
  for (int count = 0; count < kMaxPackets; ++count) {
    const std::optional<std::string_view> next = lines.next();
    if (!next) break;
    std::string_view line = *next;
    if (count == 0 && line.substr(0, kLaunchLine.size()) == kLaunchLine) {
      arbiter.set_expected_managed_launch_id(line.substr(kLaunchLine.size()));
      continue;
    }
    Sender sender = kSenders[0];
    double advance = 1.0 / 30.0;
    if (!line.empty()) {
      const auto control = static_cast<unsigned char>(line.front());
      if (control >= 0x80 && control <= 0xBF) {
        sender = kSenders[control & 3U];
        advance = static_cast<double>((control >> 2U) & 0xFU);
        line.remove_prefix(1);
      }
    }
    now += advance;
    ++received;
    try {
      const pyjson::ParseResult parsed = pyjson::parse(line, listener_rules);
      if (!parsed.ok() || !parsed.value().is_object()) {
        arbiter.record_malformed_packet();
        continue;
      }
      const core::SenderDecision decision = arbiter.observe(parsed.value(), sender.host, sender.port);
      if (decision.reason.empty()) fail("a decision without a reason", line, decision.sender_key);
      if (decision.sender_key.empty()) fail("a decision without a sender", line, decision.reason);
      if (decision.accepted && decision.conflict) fail("a conflict was accepted", line, decision.reason);
      if (decision.accepted && decision.authoritative_sender_key != decision.sender_key) {
        fail("a packet was accepted from a sender that is not the authority", line, decision.reason);
      }
      if (decision.authority_changed && !decision.accepted) fail("authority changed on a refusal", line, decision.reason);
      if (decision.authoritative_sender_key.has_value() != arbiter.has_authoritative_sender()) {
        fail("the decision and the arbiter disagree on the authority", line, decision.reason);
      }
      if (decision.authoritative_sender_key && !arbiter.tracks_sender(*decision.authoritative_sender_key)) {
        fail("the authority is no longer in the sender table", line, *decision.authoritative_sender_key);
      }
      if (!arbiter.tracks_sender(decision.sender_key)) fail("the packet's sender was pruned", line, decision.sender_key);
      const Json inventory = arbiter.inventory();
      if (!inventory.is_array() || inventory.size() > 3) fail("the sender table outgrew its bound", line, pyjson::dumps(inventory));
      if (decision.accepted) ++accepted;
      const Json document = arbiter.diagnostics();
      const Json* received_count = find_entry(document, "received_packet_count");
      const Json* accepted_count = find_entry(document, "accepted_packet_count");
      if (received_count == nullptr || *received_count != received || accepted_count == nullptr ||
          *accepted_count != accepted) {
        fail("the ownership document lost count of the packets", line, pyjson::dumps(document));
      }
    } catch (const std::exception& e) {
      fail("the arbiter threw", line, e.what());
    }
  }
  return 0;
}
