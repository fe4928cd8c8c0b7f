// The performance probe's own work on its two hot paths, counted under callgrind
// (scripts/bench --instructions); a probe program like instructions_probe, not a timed
// benchmark. Targets: receiver_reply at most 2 times receiver_parse per item (one 32 KiB
// batch); feeder_reply at most listener_decode per item (the listener's installed plan).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_planning.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/tools/windows_probe_feeder.hpp"
#include "flyvane_v2/tools/windows_probe_forensic.hpp"
#include "flyvane_v2/tools/windows_probe_replay.hpp"
#include "support/forensic_samples.hpp"

namespace perf = flyvane_v2::tools::performance;
using flyvane_v2::Json;

namespace {

// All four loops run this many rounds, so their costs per item rest on equal work as long as each
// round succeeds.
constexpr std::size_t kRounds = 200;

// A profiles folder whose "default" adds enough datarefs for a plan of about 600 indexes,
// as the listener's own benchmark plans it.
std::filesystem::path profiles_folder() {
  // The path is the same on every run; an existing folder is accepted and its default.json is
  // overwritten.
  const auto path = std::filesystem::temp_directory_path() / "flyvane_probe_blocks_profiles";
  std::filesystem::create_directories(path);
  std::string datarefs;
  // The comma goes before each name but the first, which keeps the list valid JSON. The names run
  // from bench/extra_dataref_0 to bench/extra_dataref_166.
  for (int i = 0; i < 167; ++i) datarefs += (i ? ", " : "") + std::string("\"bench/extra_dataref_") + std::to_string(i) + "\"";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the caller can load the folder.
  std::ofstream(path / "default.json") << R"({"name": "default", "metadata": {"xplane_datarefs": [)" << datarefs << "]}}";
  return path;
}

// A flight-evidence body whose forensic batch is as large as the contract lets it be.
std::string evidence_body() {
  Json batch = Json::object();
  batch["schema"] = flyvane_v2::core::forensic::SCHEMA;
  batch["events"] = Json::array();
  batch["dropped"] = 0;
  batch["privacy_notice_version"] = "forensic_privacy_v1_30_90";
  // Grows the batch one event at a time and stops at the first size that normalize_batch refuses,
  // or after 16 events.
  for (int n = 0; n < 16; ++n) {
    Json sample = flyvane_v2::test::forensic_xplane_sample(10.0 + n, 850.0, -700.0);
    sample["field_freshness"]["radio_alt_ft"]["raw_value"] = 851.25;
    // The new event is tried on a copy, so a refusal leaves batch at the last accepted size.
    Json grown = batch;
    grown["events"].push_back(*flyvane_v2::core::forensic::project(sample));
    if (!flyvane_v2::core::forensic::normalize_batch(grown)) break;
    batch = std::move(grown);
  }
  Json doc = Json::object();
  // The same flight number stands in the path that the receiver is given, so body and path agree.
  doc["flight_id"] = 39002;
  doc["session_id"] = "qa-packaged-runtime";
  doc["payload"] = batch;
  return flyvane_v2::pyjson::dumps(doc);
}

// Returns the replies that succeeded, not the rounds, so a refused body shows up as fewer than 200
// items.
extern "C" [[gnu::noinline]] std::size_t probe_receiver_reply(perf::ProbeEvidenceReceiver& receiver, const std::string& body) {
  std::size_t ok = 0;
  for (std::size_t i = 0; i < kRounds; ++i) {
    ok += receiver.reply("/api/flyvane/v2/flights/39002/flight-evidence", body).ok() ? 1 : 0;
  }
  return ok;
}

// The baseline for receiver_reply: the same body through the JSON parser alone. Using ok() keeps
// each result in use.
extern "C" [[gnu::noinline]] std::size_t probe_receiver_parse(const std::string& body) {
  std::size_t ok = 0;
  for (std::size_t i = 0; i < kRounds; ++i) ok += flyvane_v2::pyjson::parse(body).ok() ? 1 : 0;
  return ok;
}

extern "C" [[gnu::noinline]] std::size_t probe_feeder_reply(const flyvane_v2::core::xplane_listener::XPlaneSubscriptionPlan& plan,
                                                             const Json& retained) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < kRounds; ++i) {
    // The replay time moves on by 0.15 each round, from 100.0 to 129.85, so working out the values
    // is part of the counted cost along with building the reply.
    const Json values = perf::replay_values(100.0 + static_cast<double>(i) * 0.15, retained);
    // Adds one for each reply longer than five bytes, so despite its name the total is a number of
    // replies, at most 200.
    bytes += perf::rref_reply(&plan, values)->size() > 5 ? 1 : 0;
  }
  return bytes;
}

// Decodes one fixed datagram each round; a packet that yields no sample is not counted.
extern "C" [[gnu::noinline]] std::size_t probe_listener_decode(flyvane_v2::core::XPlaneUdpTelemetryListener& listener,
                                                                const std::string& datagram) {
  std::size_t decoded = 0;
  for (std::size_t i = 0; i < kRounds; ++i) decoded += listener.decode_packet(datagram).sample ? 1 : 0;
  return decoded;
}

}  // namespace

int main(int argc, char** argv) {
  const char* loop = argc > 1 ? argv[1] : "";
  const std::filesystem::path source(FLYVANE_SOURCE_DIR);
  if (std::strcmp(loop, "receiver_reply") == 0 || std::strcmp(loop, "receiver_parse") == 0) {
    const std::string body = evidence_body();
    // Sizes go to stderr so that stdout carries nothing but the item count.
    std::fprintf(stderr, "evidence body %zu bytes\n", body.size());
    perf::ProbeEvidenceReceiver receiver;
    (void)receiver.reply("/api/flyvane/v2/flights/39002/flight-evidence", body);
    // The conditional runs only the chosen loop. Both get the same body, and the reply just made
    // has already warmed the receiver.
    std::printf("%zu\n", std::strcmp(loop, "receiver_reply") == 0 ? probe_receiver_reply(receiver, body)
                                                                   : probe_receiver_parse(body));
    return 0;
  }
  if (std::strcmp(loop, "feeder_reply") == 0 || std::strcmp(loop, "listener_decode") == 0) {
    flyvane_v2::core::XPlaneUdpListenerOptions options;
    options.profile_loader = std::make_shared<flyvane_v2::core::ProfileLoader>(profiles_folder());
    auto listener = std::make_unique<flyvane_v2::core::XPlaneUdpTelemetryListener>(std::move(options));
    // A returned value is an error and an empty one means success. The plan has to be installed
    // before it is fetched and dereferenced below.
    if (const auto error = listener->install_plan()) throw std::runtime_error("no plan: " + error->describe());
    const auto plan = listener->subscription_plan();
    const auto retained = perf::load_replay_state(source / "data" / perf::REPLAY_STATE_FILE);
    if (!retained.ok()) throw std::runtime_error(retained.error().describe());
    // Built from the installed plan at replay time 100.0, the feeder loop's first step, so the
    // listener decodes the kind of reply the feeder makes.
    const std::string datagram = *perf::rref_reply(plan.get(), perf::replay_values(100.0, *retained));
    std::fprintf(stderr, "plan %zu indexes, reply %zu bytes\n", plan->entries.size(), datagram.size());
    (void)listener->decode_packet(datagram);
    std::printf("%zu\n", std::strcmp(loop, "feeder_reply") == 0 ? probe_feeder_reply(*plan, *retained)
                                                                 : probe_listener_decode(*listener, datagram));
    return 0;
  }
  // Reached for an unknown name and also without an argument, as loop is then empty.
  std::fprintf(stderr, "usage: probe_blocks_probe receiver_reply|receiver_parse|feeder_reply|listener_decode\n");
  return 2;
}
