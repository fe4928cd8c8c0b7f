/*
 * Plays a scheduled flight, one sample a second, from encoded X-Plane RREF datagrams to
 * acknowledged forensic batches. Each sample is packed into bytes, decoded by the real listener,
 * dispatched through the hook and delivered to an in-process transport that collects the events;
 * evaluate then judges what arrived. Listener, delivery and hook read one shared FixedClocks,
 * which ClockStep sets for a single step at a time, so long stretches of flight pass without
 * waiting. The run must overflow the recorder and still deliver the final stretch, each mode and
 * the contact sample.
 */
#include "flyvane_v2/tools/forensic_final_replay.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"
#include "flyvane_v2/core/forensic/forensic_sources.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_planning.hpp"
#include "flyvane_v2/core/nav/levelup_ils_sources.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/integrations/forensic_delivery.hpp"
#include "flyvane_v2/tools/packaged_probe_support.hpp"

namespace flyvane_v2::tools::forensic_final_replay {

namespace fd = integrations::forensic_delivery;
namespace levelup = core::levelup_ils_sources;

namespace {

constexpr std::string_view RUNNING_TIME = "sim/time/total_running_time_sec";
constexpr std::string_view ON_GROUND = "sim/flightmodel/failures/onground_any";
constexpr std::string_view RADIO_HEIGHT = "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot";
constexpr std::string_view VERTICAL_SPEED = "sim/flightmodel/position/vh_ind_fpm";
// Never resolves (a reserved test domain) and is never contacted: the transport answers.
constexpr std::string_view SERVER_URL = "https://final-replay.flyvane.invalid";

// Order matters: table_plan numbers the datarefs by their place here, and those numbers are what
// the datagrams carry.
std::vector<std::pair<std::string, double>> value_table() {
  std::vector<std::pair<std::string, double>> table{
      {"sim/flightmodel/position/latitude", 50.0},
      {"sim/flightmodel/position/longitude", 7.0},
      {std::string(RUNNING_TIME), 0.0},
      {std::string(ON_GROUND), 0.0},
      {std::string(RADIO_HEIGHT), 3000.0},
      {std::string(VERTICAL_SPEED), -700.0},
      {"sim/cockpit2/gauges/indicators/airspeed_kts_pilot", 150.0},
      {"sim/flightmodel2/misc/gforce_normal", 1.0},
  };
  // A dataref already present keeps its place and takes the later value.
  const auto put = [&](std::string_view dataref, double value) {
    // A second entry for the same dataref would give it two indexes in the plan, so an existing
    // one is updated instead.
    auto found = std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.first == dataref; });
    if (found != table.end()) {
      found->second = value;
    } else {
      table.emplace_back(std::string(dataref), value);
    }
  };
  // The 1.0 is only a resting value; datagram replaces that of PFD[0] with the mode of each
  // sample.
  for (std::string_view dataref : levelup::PFD) put(dataref, 1.0);
  for (const levelup::FieldSource& field : levelup::FIELDS) put(field.dataref, 1.0);
  return table;
}

// The listener's own plan cut down to the table's datarefs, numbered 1..N in table order:
// each entry keeps the policy the listener planned for its dataref.
std::shared_ptr<const core::xplane_listener::XPlaneSubscriptionPlan> table_plan(
    const core::xplane_listener::XPlaneSubscriptionPlan& planned,
    const std::vector<std::pair<std::string, double>>& table) {
  // Starts from a full copy so that the plan's other settings survive; the entries and both lookup
  // maps are emptied and rebuilt together, because they must describe the same list.
  auto plan = std::make_shared<core::xplane_listener::XPlaneSubscriptionPlan>(planned);
  plan->entries.clear();
  plan->position_of_index.clear();
  plan->position_of_dataref.clear();
  std::int64_t index = 0;
  for (const auto& [dataref, value] : table) {
    const core::xplane_listener::PlanEntry* entry = planned.find(std::string_view(dataref));
    // Stops here instead of skipping the dataref, since a silent gap would leave the replay
    // without a reading it counts on.
    if (entry == nullptr) throw std::runtime_error("the X-Plane listener does not subscribe " + dataref);
    core::xplane_listener::PlanEntry copy = *entry;
    // Indexes start at 1 but positions at 0: the first entry gets index 1 and position 0, as
    // entries.size() is read before the push.
    copy.index = ++index;
    plan->position_of_index.emplace(copy.index, plan->entries.size());
    plan->position_of_dataref.emplace(copy.dataref, plan->entries.size());
    // Moved last, because both maps above still need the entry's index and dataref.
    plan->entries.push_back(std::move(copy));
  }
  return plan;
}

// Writes the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void append_le32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFFu));
}

// Holds fixed readings for one step and gives the real clocks back on every exit.
class ClockStep {
 public:
  // An empty `wall` leaves the real wall clock running while the monotonic one is held.
  ClockStep(FixedClocks& clocks, double monotonic, std::optional<double> wall) : clocks_(clocks) {
    clocks_.monotonic = monotonic;
    clocks_.wall = wall;
  }
  // Clears the readings instead of restoring earlier ones, so steps must not overlap: the end of
  // an inner step would also end the outer one.
  ~ClockStep() {
    clocks_.monotonic.reset();
    clocks_.wall.reset();
  }
  ClockStep(const ClockStep&) = delete;
  ClockStep& operator=(const ClockStep&) = delete;

 private:
  FixedClocks& clocks_;
};

// The backend in place: every batch it receives is checked against the contract and its
// events kept; a batch is acknowledged by the digest the delivery computes too.
class ReplayTransport final : public integrations::BackendTransport {
 public:
  static constexpr std::string_view api_key = "synthetic-final-replay-key";

  Result<Json> send(std::string_view endpoint, const Json& body) override {
    if (endpoint.ends_with("capabilities")) return forensic_capability_reply();
    const Json& batch = member_or_null(member_or_null(member_or_null(body, "payload"), "metadata"), "forensic_batch");
    // Requests without a batch are answered but not counted, so `batches` and `events` cover
    // forensic batches alone.
    if (!pyjson::truthy(batch)) return Json{{"status", "accepted"}};
    // Normalising works on a copy because the receipt below has to be computed from the batch
    // exactly as it arrived.
    Result<Json> copy = json_copy(batch);
    if (!copy.ok()) return copy.error();
    std::optional<Json> cleaned = core::forensic::normalize_batch(*copy);
    // Returned before anything is stored, so a batch that breaks the contract adds no events and
    // gets no receipt.
    if (!cleaned) return Error{"AssertionError", "the batch breaks the forensic contract"};
    for (const Json& event : member_or_null(*cleaned, "events")) events.push_back(event);
    ++batches;
    const Json& flight = member_or_null(body, "flight_id");
    const Json& session = member_or_null(body, "session_id");
    // Uses `batch`, not `cleaned`: a digest of the normalised form could differ from the one the
    // delivery holds.
    Result<std::string> id = core::forensic::batch_id(id_text(flight), id_text(session), batch);
    if (!id.ok()) return id.error();
    return Json{{"forensic", Json{{"status", "accepted"}, {"batch_id", *id}}}};
  }

  // Kept in order of arrival across all batches, which evaluate relies on when it measures gaps.
  std::vector<Json> events;
  std::int64_t batches = 0;
};

double number_or(const Json& value, double fallback) { return value.is_number() ? value.get<double>() : fallback; }

struct Evaluation {
  std::int64_t final_events = 0;
  // Stays empty until two events fall in the final window, so "no gap measured" cannot be confused
  // with a gap of zero.
  std::optional<double> final_max_gap;
  // Holds the JSON numbers as they arrived, for the record; mode_values holds the same values in
  // the same order as doubles, for comparison.
  Json modes = Json::array();  // distinct raw values, ascending
  std::vector<double> mode_values;
  bool contact = false;
};

// One pass gathers all findings, and an event may count for several: the final window, the contact
// sample and the modes are tested independently.
Evaluation evaluate(const std::vector<Json>& events) {
  Evaluation result;
  std::optional<double> previous;
  std::vector<std::pair<double, Json>> modes;
  for (const Json& event : events) {
    const Json& ts_value = member_or_null(event, "logical_ts");
    // NaN fails every comparison below, so an event without a numeric time counts neither for the
    // window nor as contact, though its modes are still read.
    const double ts = number_or(ts_value, std::nan(""));
    if (ts >= static_cast<double>(FINAL_FIRST) && ts <= static_cast<double>(FINAL_LAST)) {
      ++result.final_events;
      // The first gap seeds the maximum through value_or. Times 10, 14 and 21 inside the window
      // give gaps of 4 and 7, and a maximum of 7.
      if (previous) result.final_max_gap = std::max(result.final_max_gap.value_or(ts - *previous), ts - *previous);
      previous = ts;
    }
    if (ts == static_cast<double>(LAST_SAMPLE)) result.contact = true;
    const Json& fma = member_or_null(event, "fma");
    if (!fma.is_array()) continue;
    for (const Json& entry : fma) {
      const Json& source = member_or_null(entry, "source");
      const Json& raw = member_or_null(entry, "raw");
      // The type test has to precede get_ref, which throws when the value is not a string; entries
      // from other sources or without a numeric raw value are passed over.
      if (!source.is_string() || source.get_ref<const std::string&>() != levelup::PFD[0] || !raw.is_number()) continue;
      const double value = raw.get<double>();
      if (std::none_of(modes.begin(), modes.end(), [&](const auto& seen) { return seen.first == value; })) {
        modes.emplace_back(value, raw);
      }
    }
  }
  // Sorted by value, so the comparison with 1 to 7 in run does not depend on the order in which
  // modes reached the transport.
  std::sort(modes.begin(), modes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [value, raw] : modes) {
    result.mode_values.push_back(value);
    result.modes.push_back(std::move(raw));
  }
  return result;
}

}  // namespace

// Chosen at each read, so code holding these clocks follows a ClockStep while it lasts and real
// time outside it.
double FixedClocks::read_monotonic() const { return monotonic ? *monotonic : iso_time::monotonic_seconds(); }
double FixedClocks::read_wall() const { return wall ? *wall : iso_time::now_unix_seconds(); }

// Each band relies on the earlier returns for its lower bound, so the order of the tests matters.
// Radio height jumps at some edges: 3000 ft at t = 1400, then 2500 ft at 1401.
ScheduledSample scheduled(std::int64_t t) {
  const double s = static_cast<double>(t);
  if (t <= 1200) return {t, 0.0, 0.0, true, 1};
  // Climbs 15 ft a second from zero: t = 1300 gives 1500 ft.
  if (t <= 1400) return {t, (s - 1200.0) * 15.0, 900.0, false, 2};
  // The mode changes inside this level stretch: 2 up to t = 1799, 3 from t = 1800.
  if (t <= 2000) return {t, 2500.0, -700.0, false, t < 1800 ? 2 : 3};
  // Descends 20 ft a second: t = 2050 gives 1500 ft, and t = 2100 ends at 500 ft, where the next
  // band's climb begins.
  if (t <= 2100) return {t, 2500.0 - (s - 2000.0) * 20.0, -700.0, false, 4};
  if (t <= 2200) return {t, 500.0 + (s - 2100.0) * 25.0, 1500.0, false, 5};
  // Falls 15 ft a second from 3000 ft to 0 at t = 2400. Two single samples, at 2340 (900 ft) and
  // 2360 (600 ft), report a climb of 100 fpm amid the descent.
  if (t <= 2400) return {t, 3000.0 - (s - 2200.0) * 15.0, t == 2340 || t == 2360 ? 100.0 : -900.0, false, 6};
  if (t == 2401) return {t, 50.0, -300.0, false, 7};
  if (t == 2402) return {t, 25.0, -200.0, false, 7};
  // Any later t is on the ground in mode 7, so mode 7 spans the last airborne samples and the
  // contact.
  return {t, 0.0, -200.0, true, 7};
}

RrefReplay::RrefReplay() : clocks_(std::make_shared<FixedClocks>()), values_(value_table()) {
  core::XPlaneUdpListenerOptions options;
  options.profile_name = "levelup";
  // A local copy lets the callbacks share ownership of the clocks; capturing the member would
  // capture `this` instead.
  const std::shared_ptr<FixedClocks> clocks = clocks_;
  options.clocks.monotonic = [clocks] { return clocks->read_monotonic(); };
  options.clocks.wall = [clocks] { return clocks->read_wall(); };
  listener_ = std::make_unique<core::XPlaneUdpTelemetryListener>(std::move(options));
  // Planning sets the subscription generation to the value a first subscription gives (1).
  if (std::optional<Error> error = listener_->install_plan()) throw std::runtime_error(error->describe());
  // The second installation needs the first, whose plan is the source that table_plan cuts down.
  if (std::optional<Error> error = listener_->install_plan(table_plan(*listener_->subscription_plan(), values_))) {
    throw std::runtime_error(error->describe());
  }
}

RrefReplay::~RrefReplay() = default;

std::string RrefReplay::datagram(std::int64_t t, double ra, double vs, bool ground, int mode,
                                 const std::set<std::string, std::less<>>& omit) const {
  // Changes a copy, so one sample's values do not carry over into the next and `values_` remains
  // the baseline.
  std::vector<std::pair<std::string, double>> values = values_;
  const auto replace = [&](std::string_view dataref, double value) {
    for (auto& entry : values) {
      if (entry.first == dataref) entry.second = value;
    }
  };
  replace(RUNNING_TIME, static_cast<double>(t));
  replace(ON_GROUND, ground ? 1.0 : 0.0);
  replace(RADIO_HEIGHT, ra);
  replace(VERTICAL_SPEED, vs);
  replace(levelup::PFD[0], static_cast<double>(mode));
  std::string out = "RREF,";
  // Walks the listener's installed plan, so each index written is one that the listener maps back
  // to the same dataref.
  const std::shared_ptr<const core::xplane_listener::XPlaneSubscriptionPlan> plan = listener_->subscription_plan();
  for (const core::xplane_listener::PlanEntry& entry : plan->entries) {
    // An omitted dataref is missing from the datagram altogether, not sent as zero.
    if (omit.contains(entry.dataref)) continue;
    // The plan was cut from `values_`, so each entry has a match; this must stay so, because
    // `found` is used without a check.
    const auto found =
        std::find_if(values.begin(), values.end(), [&](const auto& value) { return value.first == entry.dataref; });
    append_le32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(entry.index)));
    // Sends the bits of a 32-bit float, so a double is rounded first: 1.0 is 0x3F800000 and goes
    // out as 00 00 80 3F. With its index, an entry takes eight bytes.
    append_le32(out, std::bit_cast<std::uint32_t>(static_cast<float>(found->second)));
  }
  return out;
}

core::TelemetrySample RrefReplay::sample(std::int64_t t, double ra, double vs, bool ground, int mode,
                                         const std::set<std::string, std::less<>>& omit) {
  const std::string bytes = datagram(t, ra, vs, ground, mode, omit);
  core::XPlaneDecodedPacket packet;
  {
    // Both clocks are held at their base plus t for the decoding alone; the inner block releases
    // them before anything else runs.
    const ClockStep step(*clocks_, MONOTONIC_BASE + static_cast<double>(t), WALL_BASE + static_cast<double>(t));
    packet = listener_->decode_packet(bytes);
  }
  (void)listener_->drain_logs();
  // Has to come before packet.sample is dereferenced below.
  require(!packet.empty());
  // As the receive loop does: the next datagram's payload is assembled on top of this one.
  listener_->adopt_payload(packet.payload);
  core::TelemetrySample decoded = *packet.sample;
  // Puts the sample on the schedule's own time, which evaluate later compares with the final
  // window and the contact sample.
  decoded.logical_ts = static_cast<double>(t);
  return decoded;
}

Json run(const std::filesystem::path& output) {
  create_new_folder(output);
  auto transport = std::make_shared<ReplayTransport>();
  RrefReplay replay;
  FixedClocks& clocks = *replay.clocks();
  const std::shared_ptr<FixedClocks> shared_clocks = replay.clocks();
  fd::DeliveryOptions options;
  options.config_dir = output / "config";
  options.server_url = std::string(SERVER_URL);
  options.transport = transport;
  options.api_key = std::string(ReplayTransport::api_key);
  // Without a worker, sending happens on this thread, so the transport's events can be read after
  // the loop without a lock.
  options.start_worker = false;
  options.monotonic = [shared_clocks] { return shared_clocks->read_monotonic(); };
  // The steps in this function leave `wall` empty, so the delivery sees real wall time, while the
  // listener decodes at WALL_BASE plus t.
  options.wall = [shared_clocks] { return shared_clocks->read_wall(); };
  auto delivery = std::make_shared<fd::Delivery>(std::move(options));
  integrations::BackendDispatchHookOptions hook_options;
  hook_options.transport = transport;
  hook_options.forensic_delivery = delivery;
  hook_options.monotonic = [shared_clocks] { return shared_clocks->read_monotonic(); };
  integrations::BackendDispatchHook hook(std::move(hook_options));

  // Declared after the delivery and the hook, so it closes the delivery while both still exist,
  // whether run returns or throws.
  struct CloseOnExit {
    fd::Delivery& delivery;
    ~CloseOnExit() { (void)delivery.close(); }
  } close_on_exit{*delivery};

  {
    const ClockStep step(clocks, MONOTONIC_BASE, std::nullopt);
    require(delivery->negotiate());
  }
  for (std::int64_t t = 1; t <= LAST_SAMPLE; ++t) {
    const ScheduledSample row = scheduled(t);
    const core::TelemetrySample sample = replay.sample(t, row.ra, row.vs, row.ground, row.mode);
    // Must start after replay.sample, which runs its own ClockStep and clears the clocks when
    // done; set earlier, this reading would be gone before the dispatch.
    const ClockStep step(clocks, MONOTONIC_BASE + static_cast<double>(t), std::nullopt);
    // Repeated for each simulated second, so a capability that is lost midway stops the run at
    // that very sample.
    require(delivery->negotiate());
    integrations::TelemetryPointRequest request;
    request.session_id = SESSION_ID;
    request.flight_id = FLIGHT_ID;
    request.sample = &sample;
    request.point_sequence = t;
    request.client_version = "synthetic";
    Result<integrations::BackendDispatchResult> result = hook.dispatch_telemetry_point(request);
    require(result.ok() && result->dispatched);
  }

  const Evaluation evaluation = evaluate(transport->events);
  if (!evaluation.final_max_gap) throw AssertionError("fewer than two final-window events");
  // The allowed gap is one recording period plus a second, because samples come a second apart.
  // The message carries the measured count and gap, so a failure can be read without a rerun.
  require(evaluation.final_events >= MIN_FINAL_EVENTS &&
              *evaluation.final_max_gap <= core::forensic::FINAL_PERIOD_SEC + 1.0,
          "(" + std::to_string(evaluation.final_events) + ", " + pyfloat::repr(*evaluation.final_max_gap) + ")");
  // The vectors must match exactly, so a missing mode and an unexpected extra one both fail.
  require(evaluation.mode_values == std::vector<double>{1, 2, 3, 4, 5, 6, 7} && evaluation.contact);
  const std::optional<fd::Delivery::RecorderCounters> recorder = delivery->recorder_counters();
  // Drops are required, not merely tolerated: only a recorder that had to discard something shows
  // that the final window, the modes and the contact survive under pressure, with its bytes still
  // within the limit.
  require(recorder && recorder->dropped > 0 && recorder->bytes <= core::forensic::MAX_FLIGHT_BYTES);
  Result<std::int64_t> pending = delivery->spool_count();
  if (!pending.ok()) throw std::runtime_error(pending.error().describe());
  // An empty spool means that no batch is left waiting for its receipt.
  require(*pending == 0);

  Json record = Json::object();
  record["scope"] = SCOPE;
  record["passed"] = true;
  record["phase_in_sample"] = false;
  record["final_events"] = evaluation.final_events;
  record["final_max_gap_sec"] = *evaluation.final_max_gap;
  record["period_sec"] = static_cast<std::int64_t>(core::forensic::FINAL_PERIOD_SEC);
  record["fma_raw_modes"] = evaluation.modes;
  // Rests on `evaluation.contact`, required above: the event at LAST_SAMPLE reached the transport.
  record["touchdown_preserved"] = true;
  record["events"] = static_cast<std::int64_t>(transport->events.size());
  record["batches"] = transport->batches;
  record["charged_bytes"] = recorder->bytes;
  record["pool_bytes"] = Json{{"ordinary", recorder->pool_bytes.ordinary},
                              {"fma", recorder->pool_bytes.fma},
                              {"final", recorder->pool_bytes.final}};
  record["dropped"] = recorder->dropped;
  record["drop_reports"] = delivery->drop_reports();
  record["source_sha"] = delivery->source_sha();
  // Written after all checks, so a result file exists only for a run that passed them.
  write_text_file(output / RESULT_FILE, pretty_json(record));
  return record;
}

}  // namespace flyvane_v2::tools::forensic_final_replay
