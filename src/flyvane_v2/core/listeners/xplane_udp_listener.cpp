// The X-Plane listener's life: construction, start and stop, the subscription pass, the
// receive loop with per-datagram containment, the decode with stamping, and the polled
// outputs and accessors.
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/same_bytes.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/adapters/xplane.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_detail.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_values.hpp"
#include "flyvane_v2/core/nav/levelup_ils_sources.hpp"
#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/sensors/engine_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/landing_evidence.hpp"
#include "flyvane_v2/core/sensors/spoiler_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/universal_ap_liveness.hpp"
#include "flyvane_v2/core/sensors/weight_balance_evidence.hpp"

namespace flyvane_v2::core {

using namespace xplane_listener;

namespace xplane_listener {

namespace {

// What the records of a published map point into: keys and policy texts into the plan,
// observation times into the run's time texts, field sources into the source table; the
// entries of a DATA payload's map into that payload's own map JSON.
struct PublishedTexts {
  std::shared_ptr<const XPlaneSubscriptionPlan> plan;
  std::shared_ptr<const RunContext::UtcTexts> utc_texts;
  std::shared_ptr<const FreshnessSourceTable> source_table;
  std::shared_ptr<const Json> data_map;
};
// A published map with what it points into: declared after them, it goes first.
struct PublishedMap {
  // make_shared builds it through parentheses, which the fuzz build's clang refuses for an aggregate.
  PublishedMap(PublishedTexts held_texts, FieldFreshnessMap held_map)
      : texts(std::move(held_texts)), map(std::move(held_map)) {}
  PublishedTexts texts;
  FieldFreshnessMap map;
};

constexpr std::string_view kThreadName = "flyvane_v2_xplane_udp_listener";
// A run that fails on packet after packet logs one line per 30 s at most; last_error is still
// updated on each failure.
constexpr double kFailureLogIntervalSec = 30.0;

// One process-wide numbering: the window builds a new listener per start, and readers'
// cursors must stay valid across listeners.
std::atomic<std::int64_t> g_landing_sequence{0};

// Missing, null and blank values all end as the fallback. A value that is not a string is first
// turned into its text, then trimmed.
std::string normalize_bind_host(const std::optional<Json>& value, std::string_view fallback) {
  if (!value || value->is_null()) return std::string(fallback);
  const std::string text = text::strip(value->is_string() ? value->get<std::string>() : pyfloat::py_str(*value));
  return text.empty() ? std::string(fallback) : text;
}

// Anything that is no integer, or lies outside 0..65535, becomes the fallback. 0 is let through:
// as a bind port it asks the system for a free one, and start reads back which it was.
std::int64_t normalize_port(const std::optional<Json>& value, std::int64_t fallback) {
  if (!value) return fallback;
  const auto port = json_readers::integer(*value, json_readers::kTruncatedOrIntegerText);
  if (!port || *port < 0 || *port > 65535) return fallback;
  return *port;
}

// A missing name comes out empty, and the callers decide what that means: the constructor puts
// "default" in its place, reconfigure ignores the request.
std::string normalize_profile(std::optional<std::string_view> name) {
  return text::to_lower(text::strip(name.value_or("")));
}


// Decides whether an RREF payload is complete enough to publish. A plan that lacks one of the
// three core datarefs can't be held to them, so its payloads pass at once. Otherwise latitude and
// longitude must be numbers, and all three datarefs must have an entry that is definitely fresh;
// unknown freshness counts as not fresh.
bool rref_core_snapshot_ready(const XPlaneSubscriptionPlan& plan, const Json& payload,
                              const FieldFreshnessMap& freshness) {
  static constexpr std::array<std::string_view, 3> kCore{"sim/flightmodel/position/latitude",
                                                          "sim/flightmodel/position/longitude",
                                                          "sim/time/total_running_time_sec"};
  for (const std::string_view dataref : kCore) {
    if (plan.find(dataref) == nullptr) return true;
  }
  if (!safe_float(find_entry(payload, "lat")) || !safe_float(find_entry(payload, "lon"))) return false;
  for (const std::string_view dataref : kCore) {
    const FieldFreshnessEntry* entry = freshness.find(dataref);
    if (entry == nullptr || entry->fresh() != true) return false;
  }
  return true;
}

// selected_source is written only when there is a non-empty one, so a reader has to test for the
// key.
Json resolution_json(const adapters::SwitchResolution& resolution) {
  Json entry = Json::object();
  entry["state"] = adapters::to_string(resolution.state);
  if (resolution.selected_source && !resolution.selected_source->empty()) entry["selected_source"] = *resolution.selected_source;
  entry["source"] = resolution.source;
  entry["support"] = resolution.support;
  entry["confidence"] = adapters::to_string(resolution.confidence);
  entry["reason"] = resolution.reason;
  entry["note"] = resolution.note;
  return entry;
}

std::string format_ts(double ts) { return pyfloat::format_fixed(ts, 3); }

// What the automatic NAV/FMA capture takes out of an RREF payload: the profile's PFD mode
// datarefs, then the standard autopilot ones.
template <std::size_t N>
constexpr auto with_standard_ap_sources(const std::array<std::string_view, N>& pfd) {
  std::array<std::string_view, N + XPLANE_STANDARD_AP_SOURCES.size()> out{};
  std::copy(pfd.begin(), pfd.end(), out.begin());
  std::copy(XPLANE_STANDARD_AP_SOURCES.begin(), XPLANE_STANDARD_AP_SOURCES.end(), out.begin() + N);
  return out;
}
// Built at compile time into static storage, so the spans captured_sources hands out stay valid
// for the whole program.
constexpr auto kLevelupCapturedSources = with_standard_ap_sources(levelup_ils_sources::PFD);
constexpr auto kZiboCapturedSources = with_standard_ap_sources(nav_fma_automatic::ZIBO_SOURCES);

// Every profile other than "levelup" gets the second list, profiles with neither set of mode
// datarefs included. Callers narrow it to planned datarefs where that matters.
std::span<const std::string_view> captured_sources(std::string_view profile) {
  if (profile == "levelup") return kLevelupCapturedSources;
  return kZiboCapturedSources;
}

}  // namespace

// The error is known only by its message, so both spellings of code 10054, the Windows connection
// reset, are matched as prefixes. On UDP it reports that an earlier send was refused, not that
// this socket is broken.
bool is_windows_udp_connreset(const Error& error) {
  return text::starts_with(error.message, "[WinError 10054]") || text::starts_with(error.message, "[Errno 10054]");
}

SocketErrorStreak::Step SocketErrorStreak::failed(const Error& error) {
  // A connection reset repeats for every datagram the peer refused: only the first of a
  // streak is worth a line.
  const bool log = !(is_windows_udp_connreset(error) && consecutive_ != 0);
  // The wait doubles with each failure in a row: 0.01, 0.02, 0.04, 0.08, 0.16 s, then 0.25 s,
  // where 0.32 is cut off. Holding the count at 6 keeps the exponent bounded however long the
  // streak lasts.
  consecutive_ = std::min<std::int64_t>(consecutive_ + 1, 6);
  return {log, std::min(0.01 * std::pow(2.0, static_cast<double>(consecutive_ - 1)), 0.25)};
}

// Callable only from within a catch handler, because it rethrows the current exception to find its
// type; with none active, throw ends the program. Derived classes are caught before their bases:
// system_error before runtime_error, out_of_range and its siblings before logic_error. Reordered,
// the general names would swallow the specific ones.
std::string current_exception_kind() {
  try {
    throw;
  } catch (const std::system_error&) {
    return "OSError";
  } catch (const std::bad_alloc&) {
    return "MemoryError";
  } catch (const std::out_of_range&) {
    return "IndexError";
  } catch (const std::invalid_argument&) {
    return "ValueError";
  } catch (const std::domain_error&) {
    return "ValueError";
  } catch (const std::logic_error&) {
    return "RuntimeError";
  } catch (const std::runtime_error&) {
    return "RuntimeError";
  } catch (const std::exception&) {
    return "Exception";
  } catch (...) {
    return "Exception";
  }
}

// new_run reads clocks.wall, and members are initialised in the order they are declared, so clocks
// has to be declared ahead of run. The installed profile registry is used only when the caller
// brought no loader of its own.
Impl::Impl(XPlaneUdpListenerOptions options)
    : bind_host(normalize_bind_host(options.bind_host, DEFAULT_XPLANE_UDP_BIND_HOST)),
      port(normalize_port(options.port, DEFAULT_XPLANE_UDP_PORT)),
      sim_host(normalize_bind_host(options.sim_host, DEFAULT_XPLANE_SIM_HOST)),
      sim_port(normalize_port(options.sim_port, DEFAULT_XPLANE_SIM_PORT)),
      adapter(options.adapter ? std::move(options.adapter) : std::make_shared<adapters::XPlaneTelemetryAdapter>()),
      loader(options.profile_loader ? options.profile_loader : std::make_shared<const ProfileLoader>()),
      installed_profile_registry(options.profile_loader == nullptr),
      automatic_fma_enabled(options.automatic_fma_enabled.value_or(
          nav_fma_automatic::automatic_capture_enabled_from_environment())),
      probe(std::move(options.nav_fma_probe)),
      clocks(std::move(options.clocks)),
      landing_projection(std::move(options.landing_projection)),
      run(new_run()),
      sensor_audit(std::move(options.sensor_audit)),
      load(std::make_unique<XPlaneRrefLoadDiagnostics>(options.rref_load_diagnostics_enabled)) {
  // The run was created before the name was known, so the names are written to the listener and to
  // its run alike.
  profile_name = normalize_profile(options.profile_name);
  if (profile_name.empty()) profile_name = "default";
  applied_overlay_profile = profile_name;
  run->profile_name = profile_name;
  run->applied_overlay_profile = profile_name;
  profile_generation = std::max<std::int64_t>(0, options.profile_generation);
  // A catalog passed explicitly wins over the observer's own. The observer is asked through the
  // member, as the option it came in has already been moved from.
  sensor_audit_catalog = options.sensor_audit_catalog ? std::move(options.sensor_audit_catalog)
                         : sensor_audit             ? sensor_audit->catalog()
                                                    : nullptr;
}

// With an injected wall clock the aircraft identity tracker is replaced by one reading that clock,
// so that its times agree with the listener's. Without one the context keeps the tracker it was
// built with.
std::shared_ptr<RunContext> Impl::new_run() const {
  auto fresh = std::make_shared<RunContext>();
  if (clocks.wall) {
    fresh->identity = std::make_unique<XPlaneAircraftIdentityTracker>(
        [wall = clocks.wall] { return iso_time::from_unix_seconds(wall()); });
  }
  return fresh;
}

// Each clock can be replaced separately. Intervals and ages are measured on the monotonic clock,
// time stamps come from the wall clock, and processing durations from the performance counter.
double Impl::monotonic() const { return clocks.monotonic ? clocks.monotonic() : iso_time::monotonic_seconds(); }
double Impl::wall() const { return clocks.wall ? clocks.wall() : iso_time::unix_seconds(iso_time::now_utc()); }
double Impl::performance() const { return clocks.performance ? clocks.performance() : iso_time::perf_counter_seconds(); }

// The size is taken after the line went in, so the load diagnostics see the queue at its fullest.
void Impl::emit_log(std::string message) {
  log_queue.emit(std::move(message));
  load->observe_log_queue_size(static_cast<std::int64_t>(log_queue.qsize()));
}

// Takes the listener's lock itself; its callers hold none at that point.
void Impl::set_last_error(const std::shared_ptr<RunContext>& target, std::string_view message) {
  const std::lock_guard lock(mutex);
  target->last_error = text::strip(message);
}

// The larger of the two wins, so neither the listener's own generation nor the tracker's can pull
// the stamp back. Both are atomics, which is why this is called with the lock held as well as
// without.
std::int64_t Impl::current_profile_generation(const RunContext& target) const {
  return std::max(profile_generation.load(), target.tracker_profile_generation.load());
}

// Hands out a counted reference: a run that stop swaps out stays alive for as long as its thread
// or a reader uses it.
std::shared_ptr<RunContext> Impl::current_run() const {
  const std::lock_guard lock(mutex);
  return run;
}

// The plan can be exchanged in the middle of a run by set_sensor_audit. Callers take one reference
// here and work with it for their whole pass, so that positions and entries belong to the same
// plan.
std::shared_ptr<const XPlaneSubscriptionPlan> Impl::plan_of(const RunContext& target) const {
  const std::lock_guard lock(mutex);
  return target.plan;
}

std::shared_ptr<XPlaneSensorAuditObserver> Impl::observer() const {
  const std::lock_guard lock(mutex);
  return sensor_audit;
}

// Takes no lock, so callers gather their inputs first and plan outside it. The observer matters
// here only for being attached or not; its rows come from the catalog. A std::exception thrown by
// the planning becomes an Error with its kind and text.
Result<std::shared_ptr<const XPlaneSubscriptionPlan>> Impl::plan_for(const std::string& profile,
                                                                     const XPlaneSensorAuditObserver* observer_now,
                                                                     const SensorAuditSubscriptionView* catalog_now,
                                                                     const XPlaneSubscriptionPlan* previous) {
  XPlanePlanningInputs inputs;
  inputs.profile_name = profile;
  inputs.loader = loader.get();
  inputs.use_installed_registry = installed_profile_registry;
  inputs.catalog = catalog_now;
  inputs.observer_attached = observer_now != nullptr;
  inputs.automatic_fma_enabled = automatic_fma_enabled;
  inputs.probe = probe.get();
  try {
    return plan_subscription(inputs, previous);
  } catch (const std::exception& e) {
    return Error{current_exception_kind(), e.what()};
  }
}

// Every new plan can skip the same rows again; the list of sources already logged keeps that to
// one line each. The lock covers the list alone and is let go before the line is queued.
void Impl::log_skipped_catalog_rows(const XPlaneSubscriptionPlan& plan) {
  for (const std::string& source : plan.skipped_catalog_sources) {
    {
      const std::lock_guard lock(mutex);
      if (std::find(logged_catalog_skips.begin(), logged_catalog_skips.end(), source) != logged_catalog_skips.end()) continue;
      logged_catalog_skips.push_back(source);
    }
    emit_log("X-Plane sensor audit source skipped: requested_hz is not a finite number (source=" + source + ").");
  }
}

// ---------------------------------------------------------------------------------------
// Subscription

void Impl::subscribe_rref(RunContext& target, const std::shared_ptr<platform::UdpSocket>& sock) {
  if (subscription_generation.load() <= 0) subscription_generation = 1;
  // Read once, so that begin_resubscribe and end_resubscribe come as a pair even if the setting
  // changes during the pass.
  const bool diagnostics = load->enabled();
  const double started = monotonic();
  const double counter_started = diagnostics ? performance() : 0.0;
  if (diagnostics) {
    // Only the pointer is fetched under the lock; the critical age is worked out from the payload
    // after it is released.
    const std::shared_ptr<const XPlanePublishedPayload> latest = [&] {
      const std::lock_guard lock(mutex);
      return target.published->payload;
    }();
    load->begin_resubscribe(started, (latest != nullptr ? critical_freshness_state(*latest) : CriticalFreshnessState{}).max_age_sec);
  }
  std::int64_t requested = 0;
  std::int64_t success = 0;
  std::int64_t errors = 0;
  std::optional<std::string> host;
  // Resolved anew in each pass, so a changed address is picked up by the next renewal. When it
  // fails, nothing is sent, and every entry is counted below as both requested and an error.
  Result<std::string> resolved = platform::resolve_ipv4_host(sim_host);
  if (resolved.ok()) {
    host = *resolved;
  } else {
    const std::lock_guard lock(mutex);
    target.last_error = text::strip("X-Plane RREF target resolution failed: " + resolved.error().message);
  }
  // The receive loop accepts RREF datagrams only from this host and on this socket. After a failed
  // resolution the host is empty and they are all refused until a later pass succeeds.
  target.rref_reply_host = host;
  target.rref_reply_socket = sock;
  const std::shared_ptr<const XPlaneSubscriptionPlan> plan = plan_of(target);
  if (plan != nullptr) {
    // The requests go out a batch at a time, in one call each: every one sent wakes the
    // simulator's receiver, and a renewal sends the whole plan every few seconds.
    constexpr std::size_t kBatch = 64;
    std::vector<std::string> datagrams;
    std::vector<std::string_view> batch;
    std::vector<platform::SendResult> results;
    const platform::Ipv4Address to{host.value_or(std::string()), static_cast<std::uint16_t>(sim_port)};
    // Sends what has been collected and counts each datagram's own result, so one failure doesn't
    // hide the others. batch holds views into datagrams, which therefore must stay unchanged until
    // the send has returned.
    const auto send_batch = [&] {
      if (datagrams.empty()) return;
      batch.assign(datagrams.begin(), datagrams.end());
      sock->send_each_to(batch, to, results);
      for (const platform::SendResult& sent : results) {
        if (sent.status == platform::SendStatus::sent) {
          ++success;
          continue;
        }
        ++errors;
        // A result that is neither sent nor carries an error is reported as a timeout.
        const std::string text = sent.error ? sent.error->message : "timed out";
        const std::lock_guard lock(mutex);
        target.last_error = text::strip("X-Plane RREF subscribe failed: " + text);
      }
      datagrams.clear();
    };
    for (const PlanEntry& entry : plan->entries) {
      // Looked at for each entry, so a stop or a replaced run ends a long pass early; requested
      // then counts just the entries reached.
      if (stop_requested.load() || current_run().get() != &target) break;
      ++requested;
      if (!host) {
        ++errors;
        continue;
      }
      // A full batch leaves before the next request is added, and the call after the loop sends
      // the rest: 150 entries go out as 64, 64 and 22.
      if (datagrams.size() == kBatch) send_batch();
      datagrams.push_back(rref_request_datagram(static_cast<std::int32_t>(entry.requested_hz),
                                                static_cast<std::int32_t>(entry.index), entry.dataref));
    }
    send_batch();
  }
  // Set whether or not the sends worked, so that a failed pass is tried again after the usual
  // interval and not on every turn of the receive loop.
  target.last_rref_subscribe_mono = monotonic();
  if (diagnostics) {
    load->end_resubscribe({requested, success, errors, (performance() - counter_started) * 1000.0,
                           target.last_rref_subscribe_mono.load()});
  }
}

// A requested frequency of 0 is how X-Plane is told to stop sending an index. This is a best
// effort: the first send that fails ends it, without an error to the caller.
void Impl::unsubscribe_rref(platform::UdpSocket& sock,
                            std::span<const std::pair<std::int64_t, std::string>> entries) const {
  for (const auto& [index, dataref] : entries) {
    const std::string datagram = rref_request_datagram(0, static_cast<std::int32_t>(index), dataref);
    if (sock.send_to(datagram, {sim_host, static_cast<std::uint16_t>(sim_port)}).status != platform::SendStatus::sent) {
      return;
    }
  }
}

// Called by start before the thread exists, which is why the plan is read without the lock; it
// must already be set. A refusal by the diagnostics is thrown as invalid_argument, which start
// turns into a failed start.
void Impl::configure_rref_load_diagnostics(const RunContext& target, platform::UdpSocket& sock) {
  const Result<int> buffer = sock.receive_buffer_bytes();
  const int receive_buffer = buffer.ok() ? *buffer : 0;
  const std::shared_ptr<const XPlaneSubscriptionPlan> plan = target.plan;
  Json socket_details = Json::object();
  socket_details["bind_address"] = bind_host + ":" + std::to_string(port);
  socket_details["sim_target_address"] = sim_host + ":" + std::to_string(sim_port);
  socket_details["recv_timeout_sec"] = RECV_TIMEOUT_SEC;
  socket_details["max_packet_size_bytes"] = MAX_PACKET_BYTES;
  // A buffer size that could not be read shows as null rather than as 0 bytes.
  socket_details["so_rcvbuf_bytes"] = receive_buffer == 0 ? Json() : Json(receive_buffer);
  socket_details["so_rcvbuf_changed"] = false;
  XPlaneRrefLoadConfigure args;
  args.profile = target.profile_name;
  args.index_to_dataref = plan->index_to_dataref();
  args.profile_specific_datarefs.assign(plan->profile_specific_datarefs.begin(), plan->profile_specific_datarefs.end());
  args.policy_for_dataref = [](std::string_view dataref) { return rref_field_policy(dataref); };
  const Json inventory = subscription_inventory_for_index(*plan, args.index_to_dataref);
  // args points at locals from here on, so it is good only for the configure call made before this
  // function returns.
  args.inventory = &inventory;
  args.socket_details = &socket_details;
  args.requested_hz = DEFAULT_REQUESTED_HZ;
  args.resubscribe_interval_sec = RREF_RESUBSCRIBE_SEC;
  // Lists for every critical field the datarefs that can supply it: first those the profile names
  // for the signal, then the general aliases. The lambda drops repeats, so a dataref in both lists
  // keeps its earlier, profile-given place.
  for (const std::string_view field : {"lat", "lon", "on_ground", "wow", "ias_kts", "gs_kts", "vs_fpm", "radio_alt_ft",
                                       "alt_agl_ft", "loc_dev_dots", "gs_dev_dots"}) {
    std::vector<std::string> sources;
    const auto add = [&sources](const std::string& dataref) {
      if (std::find(sources.begin(), sources.end(), dataref) == sources.end()) sources.push_back(dataref);
    };
    for (const auto& [signal, datarefs] : plan->profile_signal_sources) {
      if (signal == field) std::for_each(datarefs.begin(), datarefs.end(), add);
    }
    for (const std::string& dataref : alias_sources_of(field)) add(dataref);
    args.critical_sources.emplace_back(std::string(field), std::move(sources));
  }
  args.critical_sources.emplace_back("source_sim_time", std::vector<std::string>{std::string(SOURCE_CLOCK_DATAREF)});
  // configure reports by value; the throw is what carries its refusal past this void function.
  if (const std::optional<Error> error = load->configure(args)) throw std::invalid_argument(error->message);
}

// ---------------------------------------------------------------------------------------
// Receive loop

bool Impl::accept_data_sender(RunContext& target, const platform::Ipv4Address& sender) {
  // Positions come only from the simulator the subscription targets or from this machine;
  // no other host on the network may inject them.
  if ((target.rref_reply_host && sender.host == *target.rref_reply_host) || platform::is_local_ipv4_address(sender.host)) {
    return true;
  }
  // Logged for the first foreign sender of a run only, as such a sender may transmit many times a
  // second.
  if (!target.foreign_data_sender_logged) {
    target.foreign_data_sender_logged = true;
    emit_log("X-Plane DATA packet ignored: sender " + sender.host + " is neither the simulator nor this machine.");
  }
  return false;
}

// With the diagnostics off this is a plain decode. With them on, a refused datagram is counted and
// timed like the others but comes back as an empty result, so the load figures show all the
// traffic that reached the socket.
XPlaneDecodedPacket Impl::process_received_datagram(const std::shared_ptr<RunContext>& target, std::string_view packet,
                                                    bool accept_packet) {
  if (!load->enabled()) return accept_packet ? decode(target, packet) : XPlaneDecodedPacket{};
  const std::string_view kind = packet.substr(0, 5) == "RREF," ? "rref" : (packet.substr(0, 4) == "DATA" ? "data" : "unknown");
  const double started = performance();
  load->datagram_received(kind, static_cast<std::int64_t>(packet.size()), monotonic());
  XPlaneDecodedPacket result = accept_packet ? decode(target, packet) : XPlaneDecodedPacket{};
  // A datagram that published nothing reports the default critical state, not that of the payload
  // before it.
  const CriticalFreshnessState critical =
      result.payload ? critical_freshness_state(*result.payload.published()) : CriticalFreshnessState{};
  load->datagram_processed({kind, result.sample != nullptr && result.payload != nullptr,
                            (performance() - started) * 1000.0, critical.max_age_sec, critical.stale_count});
  return result;
}

// The listener thread's body. Each turn renews the subscription when due, waits for one datagram,
// checks its sender, decodes it and publishes the result into target. The thread belongs to that
// one run: as soon as the listener's current run is another, it leaves, so a thread that outlives
// a stop cannot write into the run of the next start.
void Impl::run_loop(const std::shared_ptr<RunContext>& target, std::stop_token stop) {
  load->begin_listener_thread();
  SocketErrorStreak socket_errors;
  std::vector<char> buffer(static_cast<std::size_t>(MAX_PACKET_BYTES));
  std::mutex wait_mutex;
  std::condition_variable_any wait_cv;
  const std::shared_ptr<platform::UdpSocket> sock = target->socket;
  // Wraps each step that may throw, so that a bad datagram costs only itself and not the thread.
  // The failure is stored as the run's last error every time, but logged at most once in
  // kFailureLogIntervalSec.
  const auto contained = [&](auto&& step) {
    try {
      step();
    } catch (...) {
      const std::string line = "X-Plane packet processing failed safely: " + current_exception_kind() + ".";
      set_last_error(target, line);
      const double now = monotonic();
      if (!target->last_failure_log_mono || now - *target->last_failure_log_mono >= kFailureLogIntervalSec) {
        // Noted before the line is queued, so an emit that throws is not attempted again for the
        // next packet. The inner try is there because queueing can fail too, for instance for lack
        // of memory, and nothing beyond this point would catch it.
        target->last_failure_log_mono = now;
        try {
          emit_log(line);
        } catch (...) {
        }
      }
    }
  };
  while (!stop_requested.load() && !stop.stop_requested()) {
    if (current_run() != target || sock == nullptr) break;
    std::optional<platform::ReceiveResult> received;
    // Renewal runs on this thread between two datagrams, so the reply host and socket it sets are
    // not changed while a sender is being checked. set_sensor_audit puts 0 into the time to make
    // the next pass due early.
    contained([&] {
      if (monotonic() - target->last_rref_subscribe_mono.load() > RREF_RESUBSCRIBE_SEC) subscribe_rref(*target, sock);
    });
    // Waits no longer than the timeout start gave the socket, so the stop flags and the renewal
    // are looked at even when the simulator is silent.
    received = sock->receive_from(buffer);
    // Silence is not a failure: it ends an error streak, and the next socket error begins again
    // with the shortest wait.
    if (received->status == platform::ReceiveStatus::timed_out) {
      socket_errors.reset();
      load->socket_timeout();
      continue;
    }
    // What stop's shutdown of the socket leads to; it gets the thread out of a blocking receive.
    if (received->status == platform::ReceiveStatus::shut_down) break;
    if (received->status == platform::ReceiveStatus::failed) {
      // An error that arrives once a stop is under way is a result of it and is not reported.
      if (stop_requested.load()) break;
      load->socket_error();
      const Error error = received->error.value_or(Error{"OSError", "socket error"});
      set_last_error(target, "X-Plane UDP socket error: " + error.message);
      const SocketErrorStreak::Step step = socket_errors.failed(error);
      if (step.log) emit_log(text::strip("X-Plane UDP socket error: " + error.message));
      // The wait holds the stop token, so request_stop ends it at once. The predicate alone would
      // not do that, since nothing notifies wait_cv when stop_requested is set.
      std::unique_lock lock(wait_mutex);
      wait_cv.wait_for(lock, stop, std::chrono::duration<double>(step.wait_sec), [&] { return stop_requested.load(); });
      continue;
    }
    socket_errors.reset();
    if (stop_requested.load() || current_run() != target) continue;
    // A view into the one receive buffer, valid until the next receive; whatever is to last has to
    // be copied out by the decode.
    const std::string_view packet(buffer.data(), received->size);
    bool accept = true;
    // RREF data must come from the resolved simulator host, on the socket that sent the requests.
    // DATA has its own rule, and other kinds pass this test only to be dropped in decode.
    if (packet.substr(0, 5) == "RREF,") {
      accept = target->rref_reply_socket == sock && target->rref_reply_host && received->sender.host == *target->rref_reply_host;
    } else if (packet.substr(0, 4) == "DATA") {
      accept = accept_data_sender(*target, received->sender);
    }
    contained([&] {
      XPlaneDecodedPacket result = process_received_datagram(target, packet, accept);
      // A refused, unknown or incomplete datagram ends here without counting as a packet.
      if (result.sample == nullptr || result.payload == nullptr) return;
      // This thread alone publishes into its run: the count read here cannot move meanwhile.
      const std::int64_t count = target->published->packet_count + 1;
      // Sample, payload, diagnostics, count and time go into one immutable object, so a reader
      // that takes the pointer sees values of the same datagram. It is built before the lock is
      // taken.
      std::shared_ptr<const XPlaneListenerSnapshot> snapshot = std::make_shared<const XPlaneListenerSnapshot>(
          XPlaneListenerSnapshot{result.sample, result.payload.published(), result.diagnostics, count, wall()});
      {
        const std::lock_guard lock(mutex);
        if (run != target) return;  // a stopped run publishes nothing
        // Swapped: the snapshot replaced is let go after the lock, since freeing a payload of
        // some thousand members is no work for the lock's holder.
        target->published.swap(snapshot);
        // A published packet is the sign of recovery, so an earlier error stops being shown.
        target->last_error.clear();
      }
      // Logs packets 1 and 2, then 300, 600 and so on, enough to show that data flows without
      // flooding the queue.
      if (count <= 2 || count % 300 == 0) {
        const TelemetrySample& sample = *result.sample;
        emit_log("X-Plane telemetry normalized: profile=" + target->applied_overlay_profile +
                 ", mode=" + (target->data_mode.load() ? "data" : "rref") + ", packets=" + std::to_string(count) +
                 ", ts=" + format_ts(sample.ts) + ", lat=" + fmt(sample.lat) + ", lon=" + fmt(sample.lon) +
                 ", ias=" + fmt(sample.ias_kts) + ", on_ground=" +
                 (sample.on_ground ? (*sample.on_ground ? "True" : "False") : "None") + ".");
      }
    });
  }
}

// ---------------------------------------------------------------------------------------
// Decode

namespace {

// An RREF payload's freshness for the observer: the map's JSON written at the payload's
// placeholder on the first ask, over the one written for the observer last time.
class AuditFreshness final : public XPlaneObservedFreshness {
 public:
  // Borrows all three, so it may not outlive the pass that builds it; assemble_rref_payload keeps
  // it on the stack for one observer call.
  AuditFreshness(Json& payload, FieldFreshnessMap& map, RunContext& run)
      : payload_(payload), map_(map), run_(run) {}
  [[nodiscard]] const Json* json() const override {
    if (place_ == nullptr) {
      // The member's address is remembered for later calls and for take_back, so the payload must
      // not be restructured until then.
      place_ = &payload_["_field_freshness"];
      *place_ = map_.write_over(std::move(run_.audit_freshness_map), run_.audit_freshness_layout);
    }
    return place_->is_object() ? place_ : nullptr;
  }
  [[nodiscard]] const FieldFreshnessMap* typed() const override { return &map_; }
  // What json() wrote kept to be written over next time; the placeholder left as it was.
  void take_back() const {
    // An observer that never asked for the JSON left nothing to undo.
    if (place_ == nullptr) return;
    // Map and layout are saved as a pair, because the next write_over gets both: the layout
    // describes the shape of exactly this map.
    run_.audit_freshness_map = std::move(*place_);
    run_.audit_freshness_layout = map_.layout();
    *place_ = Json();
  }

 private:
  Json& payload_;
  FieldFreshnessMap& map_;
  RunContext& run_;
  mutable Json* place_ = nullptr;
};

// A DATA payload's freshness: its map is JSON already.
class DataFreshness final : public XPlaneObservedFreshness {
 public:
  // map may be null, when the payload has no freshness object; observers then get null from both
  // accessors.
  explicit DataFreshness(const Json* map) : map_(map) {}
  [[nodiscard]] const Json* json() const override { return map_; }
  [[nodiscard]] const FieldFreshnessMap* typed() const override { return nullptr; }

 private:
  const Json* map_;
};

}  // namespace

// One datagram's decode, step by step: what one step leaves for the next.
struct DecodePass {
  // Plan and observer are held for the whole pass. If either is exchanged meanwhile, this datagram
  // finishes with the old one and the next starts with the new.
  std::shared_ptr<const XPlaneSubscriptionPlan> plan;
  std::shared_ptr<XPlaneSensorAuditObserver> audit;
  std::int64_t sequence = 0;  // this datagram's in the run
  bool is_rref = false;
  Json payload;
  // The payload's freshness as records; its JSON in the payload is written from them.
  FieldFreshnessMap freshness;
  // The generations the payload and sample are stamped with, read once.
  std::int64_t generation = 0;
  std::int64_t identity = 0;
  std::int64_t profile = 0;
  // The body the RREF assembly copied (the last published one, or none).
  const Json* copied = nullptr;
  // A DATA payload's own map JSON, which its typed map borrows.
  std::shared_ptr<Json> data_map;
};

namespace {

// The run's tables of the plan made again when the plan changed, and the time texts trimmed
// (between datagrams only: the records of one decode point into them).
void prepare_decode_tables(RunContext& target, const std::shared_ptr<const XPlaneSubscriptionPlan>& plan) {
  // The allowance counts from what the last trim carried over: with 100 texts carried, the next
  // trim comes at 357. A fixed bound could be exceeded by the carried texts alone and trim on
  // every datagram.
  if (target.utc_texts->size() > target.utc_texts_carried + 256) {
    // The new table starts with the texts the last decode's records point at, so that the
    // records are kept (built again, all of them at once, they cost a datagram many times over).
    auto kept = std::make_shared<RunContext::UtcTexts>();
    target.planned_records.each_current_record([&kept](const RrefFreshnessRecord& record) {
      if (record.last_observed_at) kept->try_emplace(*record.last_observed_epoch, *record.last_observed_at);
    });
    target.utc_texts_carried = kept->size();
    // Published maps hold the old table through their own shared_ptr, so their records' texts
    // outlast this replacement.
    target.utc_texts = std::move(kept);
  }
  // Plans are compared by pointer, so any newly installed plan counts as changed. All caches
  // emptied here hold keys or positions of the old plan; one left standing would attach values to
  // the wrong datarefs.
  if (target.source_table_plan != plan) {
    target.source_table =
        std::make_shared<const FreshnessSourceTable>(normalized_sources(*plan, target.profile_name == "levelup"));
    target.rref_key_index.clear();
    target.captured_key_index.clear();
    target.rref_value_places.clear();
    target.rref_value_places_checked.clear();
    target.rref_entry_places.clear();
    target.rref_entries_plan = nullptr;
    target.planned_records.clear();
    target.identity_byte_positions.clear();
    target.identity_rows.clear();
    target.identity_byte_at.clear();
    target.probe_places.reset();
    target.alias_places.clear();
    target.copied_layouts = {};  // their planned members are the old plan's
    target.observations.forget();
    target.source_table_places = source_places(*target.source_table, *plan);
    target.captured_planned_sources.clear();
    // One flag per plan entry, 1 for those the automatic capture takes, so that membership can be
    // told from a position without comparing names.
    target.captured_positions.assign(plan->entries.size(), 0);
    for (const std::string_view source : captured_sources(target.profile_name)) {
      // Only captured sources that are also planned are listed, since the plan's datarefs are the
      // only ones the freshness map holds.
      if (plan->find(source) == nullptr) continue;
      target.captured_planned_sources.push_back(source);
      if (const auto planned = plan->position_of_dataref.find(source); planned != plan->position_of_dataref.end()) {
        target.captured_positions[planned->second] = 1;
      }
    }
    // Recorded after the tables are built: should building one throw, the next datagram still
    // finds the plan changed and starts over.
    target.source_table_plan = plan;
    target.source_clock_entry = plan->find(SOURCE_CLOCK_DATAREF);
  }
  // Runs for every datagram, not just after a change, so the records always go with the plan and
  // time texts now in use.
  target.planned_records.keep_texts(plan, target.utc_texts);
}

// The listener's generations and identity written into the payload the adapter reads.
void stamp_payload(DecodePass& pass, double wall_now) {
  Json& payload = pass.payload;
  set_member(payload, "sim", "xplane");
  set_member(payload, "ts", wall_now);
  // Both generation members get one value, as do both sequence members below. They come from the
  // pass and not from the atomics, so the payload agrees with the sample stamped from the same
  // pass later.
  set_member(payload, "source_generation", pass.generation);
  set_member(payload, "current_source_generation", pass.generation);
  set_member(payload, "aircraft_identity_generation", pass.identity);
  set_member(payload, "profile_generation", pass.profile);
  set_member(payload, "source_packet_sequence", pass.sequence);
  set_member(payload, "listener_packet_sequence", pass.sequence);
}

// The sample's listener stamps and the evidence bound from its own values.
void stamp_sample(TelemetrySample& sample, const DecodePass& pass, double received_epoch, double received_mono) {
  // Filled from the same pass values as stamp_payload uses, which keeps sample and payload
  // comparable by sequence and generation.
  ListenerSampleStamps stamps;
  stamps.source_instance_id = "xplane-udp";
  stamps.source_packet_sequence = pass.sequence;
  stamps.listener_packet_sequence = pass.sequence;
  stamps.source_generation = pass.generation;
  stamps.aircraft_identity_generation = pass.identity;
  stamps.profile_generation = pass.profile;
  stamp_listener_sample(sample, stamps);
  // The time text moved onto the sample, not copied there from the stamps.
  sample.received_at_utc = utc_iso(received_epoch);
  sample.received_monotonic = received_mono;
  bind_weight_balance_evidence(sample);
  bind_engine_sensor_evidence(sample);
  bind_spoiler_sensor_evidence(sample);
}

// The radio altimeter named as the sample's source when its fresh entry reads that dataref
// and the sample holds its value.
void bind_radio_altitude_source(TelemetrySample& sample, const DecodePass& pass) {
  static constexpr std::string_view kRadioAltimeter = "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot";
  const FieldFreshnessEntry* entry = pass.freshness.find("radio_alt_ft");
  if (entry == nullptr || !entry->is_object()) return;
  const std::optional<double> raw = safe_float(find_entry(pass.payload, kRadioAltimeter));
  // A fresh entry naming the dataref is not enough: the raw value must also match the sample
  // within 0.001. So 2500.0004 against 2500.0 is accepted, while a difference of 0.002 means the
  // sample's figure came by another way and the source is not named here.
  if (entry->fresh() == true && entry->source_text() == kRadioAltimeter && sample.radio_alt_ft && raw &&
      std::abs(*sample.radio_alt_ft - *raw) <= 0.001) {
    sample.radio_altitude_source = std::string(kRadioAltimeter);
  }
}

// Calls `text` with each text of the diagnostics and `byte` with each of their one-byte
// members, in one fixed order, until one returns false. Every text is written with its
// length, so two images are equal only for the same parts.
template <class Text, class Byte>
bool each_switch_part(const adapters::SwitchDiagnosticsMap& switches, Text&& text, Byte&& byte) {
  // Writer and reader of the image both run through this loop, which is what keeps their order
  // equal; a part added here is covered in both. The flag for a selected source precedes its text,
  // so that a reader knows whether the text follows. State and confidence are stored as one byte
  // each.
  for (const auto& [signal, resolution] : switches) {
    const bool selected = resolution.selected_source.has_value();
    if (!(text(signal) && text(resolution.signal) && byte(static_cast<char>(resolution.state)) &&
          text(resolution.source) && text(resolution.support) && byte(static_cast<char>(resolution.confidence)) &&
          text(resolution.reason) && text(resolution.note) && byte(static_cast<char>(selected)) &&
          (!selected || text(*resolution.selected_source)))) {
      return false;
    }
  }
  return true;
}

// The switch diagnostics as JSON: datagram after datagram the switches mostly resolve the
// same, so it is written only when they change and shared (never changed once published)
// while they do not.
const std::shared_ptr<const Json>& switch_diagnostics_json(RunContext& target,
                                                           const adapters::XPlaneSwitchDiagnostics& switches) {
  if (target.switch_diagnostics_json == nullptr || !target.switch_diagnostics.same_as(switches)) {
    // A new object is made instead of changing the old one, because packets already published
    // share that one.
    auto diagnostics_map = std::make_shared<Json>(Json::object());
    for (const auto& [signal, resolution] : switches) (*diagnostics_map)[signal] = resolution_json(resolution);
    target.switch_diagnostics.keep(switches);
    target.switch_diagnostics_json = std::move(diagnostics_map);
  }
  return target.switch_diagnostics_json;
}

// Reads an image as keep wrote it, each part against a pass's own.
class SwitchImageReader {
 public:
  // Walks the image with one cursor, each call consuming one part. After a mismatch the cursor no
  // longer stands at a part's start, so the walk has to end there, as each_switch_part does.
  explicit SwitchImageReader(const char* at) noexcept : at_(at) {}
  [[gnu::always_inline]] bool operator()(std::string_view part) noexcept {
    // The length is copied out with memcpy since it can start at any byte, aligned or not. It is
    // stored in the machine's own byte order, as the image stays within the process.
    std::uint16_t size = 0;
    std::memcpy(&size, at_, sizeof size);
    at_ += sizeof size;
    if (size != part.size() || !same_bytes(at_, part.data(), size)) return false;
    at_ += size;
    return true;
  }
  [[gnu::always_inline]] bool operator()(char part) noexcept { return *at_++ == part; }

 private:
  const char* at_;
};

}  // namespace

bool SwitchDiagnosticsImage::same_as(const adapters::SwitchDiagnosticsMap& switches) const noexcept {
  // As many entries as the image holds: while every length and flag matches, each part is
  // then read where keep wrote its counterpart, never past the image's end.
  if (!kept_ || switches.size() != entries_) return false;
  SwitchImageReader read(bytes_.data());
  // One reader serves as both callbacks and is passed by reference, so texts and single bytes move
  // the same cursor.
  return each_switch_part(switches, read, read);
}

// Writes the image that same_as compares with, reusing the buffer of the last one. If a part fails
// or an append throws, kept_ stays false and the next comparison reports a difference, which
// merely costs writing the JSON again.
void SwitchDiagnosticsImage::keep(const adapters::SwitchDiagnosticsMap& switches) {
  kept_ = false;  // until the whole image is written
  bytes_.clear();
  // A text too long for its length's two bytes leaves nothing kept: the next pass is then
  // never taken for the same.
  const auto text = [this](std::string_view part) {
    if (part.size() > UINT16_MAX) return false;
    const auto size = static_cast<std::uint16_t>(part.size());
    bytes_.append(reinterpret_cast<const char*>(&size), sizeof size);
    bytes_.append(part);
    return true;
  };
  const auto byte = [this](char part) {
    bytes_.push_back(part);
    return true;
  };
  kept_ = each_switch_part(switches, text, byte);
  entries_ = switches.size();
}

void Impl::observe_audit(const RunContext& target, XPlaneSensorAuditObserver& audit, const Json& payload,
                         const XPlaneObservedFreshness& freshness, std::optional<std::string_view> mode) {
  // An observer's exception is logged and goes no further, so an audit that fails does not cost
  // the listener its sample. No mode means RREF, and only then is the source profile offered.
  try {
    if (!mode && audit.offers_source_profile()) audit.source_profile(target.profile_name);
    audit.observe_payload(payload, freshness, subscription_generation.load(), target.identity_generation.load(), mode);
  } catch (...) {
    emit_log("X-Plane sensor audit observation failed safely: " + current_exception_kind() + ".");
  }
}

bool Impl::assemble_rref_payload(const std::shared_ptr<RunContext>& target, DecodePass& pass,
                                 std::string_view datagram) {
  // After the five header bytes come records of eight bytes, a 4-byte index and a 4-byte float. So
  // 413 bytes are fine, being 5 + 51 * 8, while 410 bytes are refused whole rather than read up to
  // the break.
  if ((datagram.size() - 5) % 8 != 0) return false;
  target->data_mode = false;
  // Both clocks are read once, so all values of the datagram share one observation time.
  const double observed_mono = monotonic();
  const double observed_epoch = wall();
  bool probe_only = false;
  bool audit_only = false;
  // The body the assembly copies (set on this thread, or by a replay driving it).
  const std::shared_ptr<const XPlanePublishedPayload>& latest = target->published->payload;
  // The pointer stays good through the pass because the run's snapshot keeps the body, and that
  // snapshot is replaced only after the decode.
  pass.copied = latest != nullptr ? &latest->body() : nullptr;
  pass.payload = payload_from_rref(target, *pass.plan, datagram, observed_mono, observed_epoch, probe_only,
                                   pass.freshness, pass.audit != nullptr, audit_only);
  // A datagram the assembly marks as carrying nothing but probe values ends before the observer
  // and before publication.
  if (probe_only) return false;
  if (pass.audit != nullptr) {
    // An observer that reads the map as JSON has it written at the map's place for it
    // alone, over the map written last, and taken back out after.
    const AuditFreshness observed(pass.payload, pass.freshness, *target);
    // The observer sees the payload before the captured sources are taken out below, so it gets
    // them too.
    observe_audit(*target, *pass.audit, pass.payload, observed, std::nullopt);
    observed.take_back();
  }
  if (automatic_fma_enabled) {
    // The map holds planned datarefs alone, and so does a payload copied from a body the
    // capture went over; one copied from a payload adopted from elsewhere may hold any.
    const std::span<const std::string_view> planned = target->captured_planned_sources;
    // Their entries too, where the put appended them last.
    if (!planned.empty() &&
        !target->captured_tail.take_entries_out(*pass.plan, pass.freshness, target->captured_key_index)) {
      pass.freshness.erase(planned, target->captured_key_index);
    }
    // What the assembly appended for the readers before the capture, when that is all it
    // holds of them: dropped without a lookup, the layout kept.
    if (!target->captured_tail.take_out(pass.payload)) {
      // The short list will do when the copied body already had its captured members removed,
      // because only this datagram's planned ones can have come in since. For any other body the
      // full list is needed.
      drop_members(pass.payload,
                   target->captured_body.names(pass.copied) ? planned : captured_sources(target->profile_name));
      // Written for the observer alone; a copied one goes too.
      pass.payload.erase(AUTOMATIC_AUDIT_ONLY_KEY);
    }
    // Tested only now, since an audit-only datagram has to reach the observer before it is
    // dropped.
    if (audit_only) return false;
  }
  // Checked last, on the payload as it would be published. The suppression is counted, which tells
  // a subscription still filling up from one that is silent.
  if (!rref_core_snapshot_ready(*pass.plan, pass.payload, pass.freshness)) {
    load->core_snapshot_suppressed();
    return false;
  }
  return true;
}

void Impl::assemble_data_payload(const std::shared_ptr<RunContext>& target, DecodePass& pass,
                                 std::string_view datagram) {
  // The mode follows the latest datagram kind; status and landing rows read it from the run.
  target->data_mode = true;
  pass.payload = payload_from_data(target, *pass.plan, datagram);
  // DATA payloads go to the observer only if it offers bundle snapshots, and with the mode "data",
  // which keeps observe_audit from offering the source profile.
  if (pass.audit != nullptr && pass.audit->offers_bundle_snapshot() && !pass.payload.empty()) {
    const Json* map = find_entry(pass.payload, "_field_freshness");
    observe_audit(*target, *pass.audit, pass.payload, DataFreshness(map != nullptr && map->is_object() ? map : nullptr),
                  "data");
  }
}

namespace {

// A pass's normalisation in the block its sample is published from (a sample is some 4 KB):
// the adapter writes it there, nothing is moved into it and no moved-from sample is left.
struct NormalizedInPlace {
  // The callable's result initialises the member directly, without a copy or a move, since it is
  // returned as a temporary of the same type.
  template <class Make>
  explicit NormalizedInPlace(Make&& make) : normalized(std::forward<Make>(make)()) {}
  adapters::XPlaneNormalization normalized;
};

}  // namespace

// Runs the adapter on the assembled payload. On a std::exception it stores and logs the message
// and returns null, which ends the decode; other exception types travel on to the receive loop's
// containment.
std::shared_ptr<adapters::XPlaneNormalization> Impl::normalize_payload(const std::shared_ptr<RunContext>& target,
                                                                       const DecodePass& pass) {
  const bool diagnostics = load->enabled();
  const double normalize_started = diagnostics ? performance() : 0.0;
  std::optional<std::string> failure;
  // The exception is caught inside the callable because it must still return something to build
  // the block from. failure, not the placeholder sample, tells the code below what happened.
  auto made = std::make_shared<NormalizedInPlace>([&]() -> adapters::XPlaneNormalization {
    try {
      // An RREF payload's freshness is its typed map; its own member is only a placeholder.
      return adapter->normalize_with_diagnostics(pass.payload,
                                                 adapters::ProfileArgument(target->applied_overlay_profile),
                                                 pass.is_rref ? &pass.freshness : nullptr);
    } catch (const std::exception& e) {
      failure.emplace(e.what());
      return {TelemetrySample("xplane", 0.0), {}};  // never read
    }
  });
  if (diagnostics) load->timing("adapter_normalization_ms", (performance() - normalize_started) * 1000.0);
  if (failure) {
    set_last_error(target, "X-Plane payload normalize failed: " + *failure);
    std::string last;
    {
      // Read back so that the logged line is the text as stored, trimmed by set_last_error.
      const std::lock_guard lock(mutex);
      last = target->last_error;
    }
    emit_log(last);
    return nullptr;
  }
  adapters::XPlaneNormalization& normalized = made->normalized;
  // An aliasing pointer: it points at the normalisation but owns the whole block, so no second
  // allocation is needed.
  return {std::move(made), &normalized};
}

void Impl::complete_sample_freshness(RunContext& target, DecodePass& pass, TelemetrySample& sample,
                                     double received_epoch) const {
  // A DATA payload's map is its own JSON, taken out, read in place and brought up to the
  // normalised one: moved, and only the entries normalisation sets are written.
  if (!pass.is_rref) {
    pass.data_map = std::make_shared<Json>(Json::object());
    if (const auto held = pass.payload.find("_field_freshness"); held != pass.payload.end() && held->is_object()) {
      *pass.data_map = std::move(*held);
    }
    // The typed map refers into data_map and does not own it. publish_payload therefore moves
    // data_map into the block that holds the map, to keep the two together.
    pass.freshness = FieldFreshnessMap::borrowing(*pass.data_map);
  }
  // Works on the finished sample and has to precede the radio altitude step, which reads the entry
  // this one settles for "radio_alt_ft".
  normalize_field_freshness(target, *pass.plan, *target.source_table, sample, pass.payload, pass.freshness,
                            received_epoch);
  bind_radio_altitude_source(sample, pass);
}

std::shared_ptr<const XPlanePublishedPayload> Impl::publish_payload(RunContext& target, DecodePass& pass) {
  // Every entry's age changes with every datagram: the map is published typed and its
  // JSON (with the summary) written only for a reader that asks for the payload as JSON.
  // Once written, the map comes back with its shape to be written over by a later one.
  set_member(pass.payload, "_field_freshness_summary", Json());
  // From here pass.payload has been moved from; whatever still needs a member must have read it
  // before.
  std::shared_ptr<const Json> body = spare_payloads->publish(std::move(pass.payload));
  // What the next RREF assembly's copy takes as "_aircraft_identity", when this body is
  // the last one then.
  if (pass.is_rref && target.identity_written_count) {
    target.identity_body.mark(body);
    target.identity_body_count = *target.identity_written_count;
  } else {
    // A body that is not from RREF, or has no identity count, must not serve the next assembly as
    // a source for the identity member.
    target.identity_body.clear();
  }
  target.body_identities.published(*body, pass.is_rref ? target.identity_written_count : std::nullopt);
  if (pass.is_rref && automatic_fma_enabled) {
    // Notes that the captured sources were taken out of this body. The next assembly asks for this
    // mark to choose between the short and the full list of members to drop.
    target.captured_body.mark(body);
  } else {
    target.captured_body.clear();
  }
  // The map and what it points into in one block.
  const auto held = std::make_shared<const PublishedMap>(
      PublishedTexts{pass.plan, target.utc_texts, target.source_table, std::move(pass.data_map)},
      std::move(pass.freshness));
  // The map pointer aliases into held, so map and texts live and die as one block.
  return XPlanePublishedPayload::deferred(std::move(body), std::shared_ptr<const FieldFreshnessMap>(held, &held->map),
                                          held, spare_payloads);
}

void Impl::push_landing_row(RunContext& target, const TelemetrySample& sample,
                            const XPlanePublishedPayload& published) {
  // Adds the evidence row for the landing window. Without a custom projection only the inputs are
  // stored and the JSON is left to the reader; with one, the finished JSON is stored.
  const std::string_view mode = target.data_mode.load() ? "data" : "rref";
  if (!landing_projection) {
    // The row's inputs are read now, into the ring's slot, and the row written when the
    // window reads it.
    const FieldFreshnessMap* typed = published.freshness();
    // Held while the slot is filled, so a reader can't meet a half-written row. The number is
    // drawn inside the lock as well, which keeps the ring's sequences ascending.
    const std::lock_guard lock(landing_mutex);
    landing_ring.push_inputs(++g_landing_sequence, sample.on_ground, [&](LandingRowInputs& inputs) {
      if (typed != nullptr) {
        fill_landing_row_inputs(inputs, sample, &published.body(), mode, *typed);
      } else {
        // A payload without a typed map carries its freshness as JSON, and the inputs are taken
        // from that.
        inputs = landing_row_inputs(sample, &published.json(), mode);
      }
    });
    return;
  }
  // Called outside the lock, as it is foreign code and json() may first have to write the whole
  // freshness map.
  Json projection = landing_projection(sample, published.json(), mode);
  // A projection that isn't an object is replaced by an empty one, since the sequence has to be
  // set as a member of it.
  if (!projection.is_object()) projection = Json::object();
  const std::lock_guard lock(landing_mutex);
  const std::int64_t sequence = ++g_landing_sequence;
  projection["evidence_sequence"] = sequence;
  landing_ring.push(sequence, std::move(projection), sample.on_ground);
}

// Turns one datagram into a sample, payload and diagnostics, or into an empty packet when there is
// no plan, the kind is unknown, or a step declines. It returns the packet without publishing it;
// that is the caller's part. The landing row is pushed here, though. It works on the run's tables
// without a lock, so only one thread at a time may decode into a run.
XPlaneDecodedPacket Impl::decode(const std::shared_ptr<RunContext>& target, std::string_view datagram) {
  DecodePass pass;
  pass.plan = plan_of(*target);
  if (pass.plan == nullptr) return {};
  prepare_decode_tables(*target, pass.plan);
  pass.audit = observer();
  // The number the packet gets if it is published, computed as the receive loop computes its
  // count. A datagram that ends unpublished uses up no number.
  pass.sequence = target->published->packet_count + 1;
  pass.is_rref = datagram.substr(0, 5) == "RREF,";
  if (pass.is_rref) {
    if (!assemble_rref_payload(target, pass, datagram)) return {};
  } else if (datagram.substr(0, 4) == "DATA") {
    assemble_data_payload(target, pass, datagram);
  } else {
    return {};
  }
  // An assembly can yield nothing of use; an empty payload is dropped before it is stamped, as the
  // stamps would make it look filled.
  if (!pass.payload.is_object() || pass.payload.empty()) return {};
  pass.generation = subscription_generation.load();
  pass.identity = target->identity_generation.load();
  pass.profile = current_profile_generation(*target);
  stamp_payload(pass, wall());

  std::shared_ptr<adapters::XPlaneNormalization> made = normalize_payload(target, pass);
  if (made == nullptr) return {};
  adapters::XPlaneNormalization& normalized = *made;
  // Taken after normalisation, so these are the sample's receive times and not the observation
  // times the assembly gave its records.
  const double received_epoch = wall();
  const double received_mono = monotonic();
  // Published where the adapter wrote it.
  std::shared_ptr<TelemetrySample> sample(std::move(made), &normalized.sample);
  stamp_sample(*sample, pass, received_epoch, received_mono);
  sample->source_ts = normalized_source_timestamp(*target, *pass.plan, pass.payload, pass.is_rref, received_mono);
  // Without a usable simulator time the sample says so, and its time is then to be read as the
  // wall clock at receipt.
  sample->source_ts_kind = sample->source_ts ? "xplane_total_running_time_sec" : "receive_wall";
  sample->paused = to_bool(find_entry(pass.payload, "sim/time/paused"));
  sample->replay_active = to_bool(find_entry(pass.payload, "sim/time/is_in_replay"));
  // Has to come before publish_payload, which moves both the payload and the freshness map out of
  // the pass.
  complete_sample_freshness(*target, pass, *sample, received_epoch);

  std::shared_ptr<const XPlanePublishedPayload> published = publish_payload(*target, pass);
  // Gives the sample a handle on the published payload instead of a copy of its map, so the JSON
  // is written only when somebody reads the evidence.
  sample->field_freshness = Evidence::deferred_json(published);
  push_landing_row(*target, *sample, *published);
  std::shared_ptr<const Json> switches = switch_diagnostics_json(*target, normalized.diagnostics);
  // Handed back to the adapter after the JSON has been taken from it, since the move leaves
  // nothing to read.
  adapter->recycle_diagnostics(std::move(normalized.diagnostics));
  return {std::move(sample), XPlanePayloadRef(std::move(published)), std::move(switches)};
}

}  // namespace xplane_listener

// ---------------------------------------------------------------------------------------
// Public surface

std::shared_ptr<const XPlanePublishedPayload> XPlanePublishedPayload::whole(std::shared_ptr<const Json> payload) {
  // For a payload that already contains its freshness as JSON. With no typed map, json() returns
  // the body unchanged.
  return std::make_shared<const XPlanePublishedPayload>(std::move(payload), nullptr, nullptr, nullptr);
}

std::shared_ptr<const XPlanePublishedPayload> XPlanePublishedPayload::deferred(
    std::shared_ptr<const Json> body, std::shared_ptr<const FieldFreshnessMap> freshness,
    std::shared_ptr<const void> keep, std::shared_ptr<SparePayloads> spares) {
  return std::make_shared<const XPlanePublishedPayload>(std::move(body), std::move(freshness), std::move(keep),
                                                        std::move(spares));
}

XPlanePublishedPayload::XPlanePublishedPayload(std::shared_ptr<const Json> body,
                                               std::shared_ptr<const FieldFreshnessMap> freshness,
                                               std::shared_ptr<const void> keep, std::shared_ptr<SparePayloads> spares)
    : body_(std::move(body)), freshness_(std::move(freshness)), keep_(std::move(keep)), spares_(std::move(spares)) {}

// The map goes before what its texts point into.
XPlanePublishedPayload::~XPlanePublishedPayload() { freshness_.reset(); }

const Json& XPlanePublishedPayload::json() const {
  if (freshness_ == nullptr) return *body_;
  // Readers on several threads may ask at once: the first writes, the others wait and then see the
  // finished members. Should the writing throw, call_once stays open and the next reader tries
  // again.
  std::call_once(written_once_, [this] {
    // The body was made non-const when it was published, and no reader of the body reads
    // these two members: they are written at their places, the map over a released one.
    Json& body = const_cast<Json&>(*body_);
    // A map released by an older payload is written over when there is one; without a pool, or
    // with an empty one, the writing starts from nothing.
    SparePayloads::SpareMap spare = spares_ != nullptr ? spares_->take_spare_map() : SparePayloads::SpareMap{};
    body["_field_freshness"] = freshness_->written_over(std::move(spare.map), spare.layout);
    // Its shape goes back with it, for the map written over it next.
    SparePayloads::set_layout(body_, freshness_->layout());
    body["_field_freshness_summary"] = field_freshness_summary(*freshness_);
    // Set last and with release order, so a thread that loads it with acquire and sees true sees
    // both written members as well.
    written_.store(true, std::memory_order_release);
  });
  return *body_;
}

std::shared_ptr<const FieldFreshnessMap> XPlanePublishedPayload::shared_typed_field_freshness() const {
  if (freshness_ == nullptr) return nullptr;
  // Members go in reverse order: the map before what its texts point into.
  struct Held {
    std::shared_ptr<const void> keep;
    std::shared_ptr<const FieldFreshnessMap> map;
  };
  // The pointer returned aliases the map but owns held, so the texts behind the map live as long
  // as the caller keeps it.
  const auto held = std::make_shared<const Held>(Held{keep_, freshness_});
  return {held, held->map.get()};
}

const Json& XPlanePublishedPayload::value() const {
  // Asking through json() first makes sure a deferred map has been written. A body without the
  // member yields the shared null value, not an error.
  const Json* map = find_entry(json(), "_field_freshness");
  return map != nullptr ? *map : json_null();
}

Json XPlaneUdpListenerStatus::to_dict() const {
  // Each key is present whatever the state; optional values that are missing appear as null.
  Json out = Json::object();
  out["running"] = running;
  out["bind_host"] = bind_host;
  out["port"] = port;
  out["packet_count"] = packet_count;
  out["last_packet_ts_utc"] = last_packet_ts_utc ? Json(*last_packet_ts_utc) : Json();
  out["last_packet_age_sec"] = last_packet_age_sec ? Json(*last_packet_age_sec) : Json();
  out["has_sample"] = has_sample;
  out["source_mode"] = source_mode;
  out["profile_name"] = profile_name;
  out["applied_overlay_profile"] = applied_overlay_profile;
  out["profile_generation"] = profile_generation;
  out["last_error"] = last_error ? Json(*last_error) : Json();
  out["log_queue_max_items"] = log_queue_max_items;
  out["log_queue_current_size"] = log_queue_current_size;
  out["log_messages_dropped_total"] = log_messages_dropped_total;
  out["log_queue_high_water_mark"] = log_queue_high_water_mark;
  return out;
}

XPlaneUdpTelemetryListener::XPlaneUdpTelemetryListener(XPlaneUdpListenerOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {}

// Waits at most half a second for the thread. The thread's function holds its own reference to the
// Impl, so one that takes longer still has its state to work on.
XPlaneUdpTelemetryListener::~XPlaneUdpTelemetryListener() { (void)stop(0.5); }

// A thread that has ended by itself counts as not running, even though its object is kept until
// stop or the next start.
bool XPlaneUdpTelemetryListener::running() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->thread != nullptr && impl_->thread->alive();
}

void XPlaneUdpTelemetryListener::reconfigure(std::optional<std::string_view> profile_name) {
  if (!profile_name) return;
  const std::string normalized = normalize_profile(profile_name);
  // A blank name or a running listener leaves everything as it was, without an error. The running
  // test takes the lock itself and so comes before the lock below.
  if (normalized.empty() || running()) return;
  const std::lock_guard lock(impl_->mutex);
  impl_->profile_name = normalized;
  impl_->applied_overlay_profile = normalized;
  // The idle run context (no thread reads it) follows, for the replay path and inventory.
  auto idle = impl_->new_run();
  idle->profile_name = normalized;
  idle->applied_overlay_profile = normalized;
  // The replacement carries over neither plan nor published payload, so a replay has to install
  // its plan after this call.
  impl_->run = std::move(idle);
}

// Brings the listener up in an order that later steps rely on: fresh run, bound socket, probe,
// plan, load diagnostics, thread, and last the observer. Returns false when already running, and
// an Error for a failure on the way.
Result<bool> XPlaneUdpTelemetryListener::start() {
  Impl& m = *impl_;
  std::string profile;
  std::shared_ptr<XPlaneSensorAuditObserver> audit;
  std::shared_ptr<const SensorAuditSubscriptionView> audit_catalog;
  {
    const std::lock_guard lock(m.mutex);
    if (m.thread != nullptr && m.thread->alive()) return false;
    m.stop_requested = false;
    // Every start gets a new generation, so data of an earlier run can be told apart: 0 becomes 1,
    // and 3 becomes 4.
    m.subscription_generation = std::max<std::int64_t>(1, m.subscription_generation.load() + 1);
    auto fresh = m.new_run();
    m.applied_overlay_profile = m.profile_name;
    fresh->profile_name = m.profile_name;
    fresh->applied_overlay_profile = m.profile_name;
    m.run = std::move(fresh);
    {
      // Taken inside the listener's lock, as in stop. Code that needs both has to keep that order,
      // or two threads could block each other.
      const std::lock_guard ring(m.landing_mutex);
      m.landing_ring.clear();
    }
    // Copied so that opening the socket, starting the probe and planning can go on without the
    // lock.
    profile = m.profile_name;
    audit = m.sensor_audit;
    audit_catalog = m.sensor_audit_catalog;
  }
  Result<std::shared_ptr<platform::UdpSocket>> opened = platform::UdpSocket::open_ipv4();
  if (!opened.ok()) return opened.error();
  std::shared_ptr<platform::UdpSocket> sock = *opened;
  (void)platform::disable_udp_connection_reset_reports(*sock);
  // The receive loop depends on this timeout to look at its stop flags and renew the subscription.
  sock->set_timeout(RECV_TIMEOUT_SEC);
  if (std::optional<Error> error = sock->bind(m.bind_host, static_cast<std::uint16_t>(m.port))) {
    sock->close();
    return *error;
  }
  // The address actually bound is read back, as port 0 leaves the choice to the system.
  Result<platform::Ipv4Address> local = sock->local_address();
  if (!local.ok()) {
    sock->close();
    return local.error();
  }
  bool probe_started = false;
  // The way out for errors after this point: closes the socket, and stops the probe only if this
  // call started it.
  const auto fail = [&](Error error) -> Result<bool> {
    sock->close();
    if (probe_started) m.probe->stop("listener_start_failed", 2.0);
    return error;
  };
  if (m.probe != nullptr) {
    // A system error in the probe is recorded and logged, and the listener goes on without it. Any
    // other std::exception fails the start.
    try {
      probe_started = m.probe->start(profile);
    } catch (const std::system_error&) {
      m.probe->record_start_error("OSError");
      m.emit_log("NAV/FMA probe start failed safely: OSError.");
    } catch (const std::exception& e) {
      return fail(Error{current_exception_kind(), e.what()});
    }
  }
  // Planned after the probe's start, because plan_for passes the probe to the planner. No earlier
  // plan is handed in, so a start does not build on the run before.
  Result<std::shared_ptr<const XPlaneSubscriptionPlan>> plan = m.plan_for(profile, audit.get(), audit_catalog.get(), nullptr);
  if (!plan.ok()) return fail(plan.error());
  m.log_skipped_catalog_rows(**plan);
  if (m.probe != nullptr && (*plan)->probe_accounting) m.probe->set_subscription_accounting(*(*plan)->probe_accounting);
  std::shared_ptr<RunContext> target;
  {
    const std::lock_guard lock(m.mutex);
    // The bound address replaces the configured one, so a later start of this listener asks for
    // the same port again, even if it was first chosen by the system.
    m.bind_host = local->host;
    m.port = local->port;
    target = m.run;
    target->socket = sock;
    target->plan = *plan;
  }
  if (m.probe != nullptr) {
    // Gathers the probe's state into a single log line. It is built before the thread starts, so a
    // problem here can still fail the start cleanly.
    const Json diagnostics = m.probe->diagnostics();
    const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
      const Json* value = find_entry(diagnostics, key);
      if (value == nullptr) return std::nullopt;
      return value->is_string() ? value->get<std::string>() : pyfloat::py_str(*value);
    };
    std::string line = "NAV/FMA probe listener readiness | configured_profile=" + profile + " resolved_listener_profile=" + profile;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kPairs{{
        {" research_profile_status=", "research_profile_status"},
        {" probe_session_id=", "probe_session_id"},
        {" candidate_catalog=", "candidate_catalog_count"},
        {" candidate_sources_in_subscription_index=", "candidate_sources_in_subscription_index"},
        {" probe_only_subscriptions=", "probe_only_subscription_count"},
        {" already_existing_subscriptions=", "already_existing_subscription_count"},
        {" missing=", "missing_candidate_count"},
        {" output_dir=", "output_dir"},
    }};
    for (const auto& [label, key] : kPairs) {
      const auto value = text_of(key);
      // The listed keys are required: one that is missing fails the start with the key's name as
      // the message.
      if (!value) return fail(Error{"KeyError", std::string(key)});
      line += std::string(label) + *value;
    }
    const auto current = text_of("current_path");
    const auto writer = text_of("writer_error");
    const auto dropped = text_of("dropped");
    if (!dropped) return fail(Error{"KeyError", "dropped"});
    // An absent, empty or "None" value means there is nothing yet, and reads as "pending" for the
    // path and "none" for the writer error.
    line += " current_jsonl=" + (current && !current->empty() && *current != "None" ? *current : std::string("pending"));
    line += " writer_error=" + (writer && !writer->empty() && *writer != "None" ? *writer : std::string("none"));
    line += " dropped=" + *dropped;
    m.emit_log(line);
  }
  try {
    m.configure_rref_load_diagnostics(*target, *sock);
    // The function holds the Impl and the run by shared_ptr, so both outlast the thread, whatever
    // becomes of the listener object meanwhile.
    auto thread = std::make_unique<NamedThread>(
        std::string(kThreadName), [owner = impl_, target](std::stop_token stop) { owner->run_loop(target, stop); }, true);
    const std::lock_guard lock(m.mutex);
    m.thread = std::move(thread);
  } catch (const std::exception& e) {
    {
      const std::lock_guard lock(m.mutex);
      // The run must not keep a socket that fail is about to close, or a later stop would try to
      // use it.
      target->socket = nullptr;
    }
    return fail(Error{current_exception_kind(), e.what()});
  }
  if (audit != nullptr) {
    // The observer starts when the listener is already up; its failure is logged and does not undo
    // the start.
    try {
      (void)audit->start();
    } catch (...) {
      m.emit_log("X-Plane sensor audit start failed safely: " + current_exception_kind() + ".");
    }
  }
  m.emit_log("X-Plane UDP listener started on " + m.bind_host + ":" + std::to_string(m.port) + " (profile=" + profile +
             ", sim=" + m.sim_host + ":" + std::to_string(m.sim_port) + ").");
  return true;
}

// Detaches the run and thread first, then winds them down without the lock: unsubscribe, shut the
// socket down, join, close. It may be called on an idle listener, where there is no thread or
// socket to handle. Returns whether a live thread was found.
bool XPlaneUdpTelemetryListener::stop(double join_timeout_sec) {
  Impl& m = *impl_;
  bool was_running = false;
  std::unique_ptr<NamedThread> thread;
  std::shared_ptr<RunContext> previous;
  {
    const std::lock_guard lock(m.mutex);
    was_running = m.thread != nullptr && m.thread->alive();
    // Flag and run change under one lock. The receive loop compares its run under the same lock
    // before publishing, so nothing is published into the old run after this block.
    m.stop_requested = true;
    thread = std::move(m.thread);
    previous = std::move(m.run);
    auto fresh = m.new_run();
    fresh->profile_name = m.profile_name;
    fresh->applied_overlay_profile = m.applied_overlay_profile;
    m.run = std::move(fresh);
    const std::lock_guard ring(m.landing_mutex);
    m.landing_ring.clear();
  }
  std::shared_ptr<platform::UdpSocket> sock;
  std::shared_ptr<const XPlaneSubscriptionPlan> plan;
  {
    const std::lock_guard lock(m.mutex);
    sock = previous->socket;
    plan = previous->plan;
  }
  if (sock != nullptr) {
    // The requests to stop sending leave before the shutdown, while the socket can still send.
    if (plan != nullptr && !plan->entries.empty()) {
      const auto entries = plan->index_to_dataref();
      m.unsubscribe_rref(*sock, entries);
    }
    (void)sock->shutdown();
  }
  if (thread != nullptr) {
    // Besides the flag, this ends the back-off wait after a socket error, which the socket's
    // shutdown would not reach.
    thread->request_stop();
    (void)thread->join(std::max(0.0, join_timeout_sec));
  }
  // Closed only after the wait for the thread, which may be receiving on it until then.
  if (sock != nullptr) sock->close();
  if (was_running) m.emit_log("X-Plane UDP listener stopped.");
  if (const auto audit = m.observer(); audit != nullptr) {
    try {
      if (audit->active()) {
        // An observer that can go on without this source is told of the detachment; the others are
        // finished.
        if (audit->offers_source_detached()) {
          audit->source_detached("xplane_listener_stopped");
        } else {
          audit->finish("xplane_listener_stopped");
        }
      }
    } catch (...) {
      m.emit_log("X-Plane sensor audit finish failed safely: " + current_exception_kind() + ".");
    }
  }
  if (m.probe != nullptr) m.probe->stop("xplane_listener_stopped", 2.0);
  return was_running;
}

// Takes everything that belongs to the run under one lock, so snapshot, mode, names and error fit
// together. The rest is worked out afterwards from the snapshot, which the returned pointer keeps
// alive.
XPlaneListenerRead XPlaneUdpTelemetryListener::read() const {
  const Impl& m = *impl_;
  XPlaneListenerRead read;
  XPlaneUdpListenerStatus& status = read.status;
  {
    const std::lock_guard lock(m.mutex);
    read.published = m.run->published;
    status.bind_host = m.bind_host;
    status.port = m.port;
    status.source_mode = m.run->data_mode.load() ? "data" : "rref";
    status.profile_name = m.profile_name;
    status.applied_overlay_profile = m.applied_overlay_profile;
    status.profile_generation = m.profile_generation.load();
    if (!m.run->last_error.empty()) status.last_error = m.run->last_error;
  }
  const XPlaneListenerSnapshot& published = *read.published;
  status.packet_count = published.packet_count;
  status.has_sample = published.sample != nullptr;
  if (published.last_packet_epoch) {
    status.last_packet_ts_utc = utc_isoformat(*published.last_packet_epoch);
    // A wall clock set back since the packet would give a negative age; it shows as 0 instead.
    status.last_packet_age_sec = std::max(0.0, m.wall() - *published.last_packet_epoch);
  }
  // Called outside the block above because it takes the same lock.
  status.running = running();
  const ListenerLogQueueDiagnostics queue = m.log_queue.diagnostics();
  status.log_queue_max_items = queue.log_queue_max_items;
  status.log_queue_current_size = queue.log_queue_current_size;
  status.log_messages_dropped_total = queue.log_messages_dropped_total;
  status.log_queue_high_water_mark = queue.log_queue_high_water_mark;
  return read;
}

std::shared_ptr<const XPlaneListenerSnapshot> XPlaneUdpTelemetryListener::snapshot() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->run->published;
}

std::shared_ptr<const Json> XPlaneUdpTelemetryListener::shared_latest_payload() const {
  // Written outside the lock, once per payload, by whichever reader asks first.
  return XPlanePayloadRef(latest_published_payload()).shared_json();
}

// Copies the whole payload. Callers that only read it spare themselves that with
// shared_latest_payload.
std::optional<Json> XPlaneUdpTelemetryListener::latest_payload() const {
  const std::shared_ptr<const Json> payload = shared_latest_payload();
  if (payload == nullptr) return std::nullopt;
  return *payload;
}

std::optional<Json> XPlaneUdpTelemetryListener::latest_diagnostics() const {
  const std::shared_ptr<const Json> diagnostics = shared_latest_diagnostics();
  if (diagnostics == nullptr) return std::nullopt;
  return *diagnostics;
}

LandingSensorRows XPlaneUdpTelemetryListener::landing_rows_since(std::int64_t source_sequence) const {
  const std::lock_guard lock(impl_->landing_mutex);
  // Sequences begin at 1, so 0 lies before every row; a negative cursor is treated the same way.
  return impl_->landing_ring.since(std::max<std::int64_t>(0, source_sequence));
}

std::vector<Json> XPlaneUdpTelemetryListener::landing_evidence_samples_since(std::int64_t source_sequence) const {
  std::vector<Json> out;
  // Written outside the listener's lock.
  for (const LandingSensorRow& row : landing_rows_since(source_sequence)) out.push_back(landing_sensor_row_json(row));
  return out;
}

ListenerLogQueueDiagnostics XPlaneUdpTelemetryListener::log_queue_diagnostics() const {
  return impl_->log_queue.diagnostics();
}

std::vector<std::string> XPlaneUdpTelemetryListener::drain_logs(std::int64_t max_items) {
  // A limit of zero or less still takes one line, so a drain makes progress whenever the queue
  // holds something.
  const std::int64_t limit = std::max<std::int64_t>(1, max_items);
  std::vector<std::string> lines;
  while (static_cast<std::int64_t>(lines.size()) < limit) {
    std::optional<std::string> line = impl_->log_queue.get_nowait();
    if (!line) break;
    lines.push_back(std::move(*line));
  }
  return lines;
}

// Attaches an observer, or detaches the present one when runtime is null, and changes the
// subscription to match. If planning fails, the old observer and plan both stay in force.
std::optional<Error> XPlaneUdpTelemetryListener::set_sensor_audit(std::shared_ptr<XPlaneSensorAuditObserver> runtime) {
  Impl& m = *impl_;
  const std::shared_ptr<const SensorAuditSubscriptionView> catalog_now = runtime != nullptr ? runtime->catalog() : nullptr;
  std::shared_ptr<RunContext> target = m.current_run();
  const std::shared_ptr<const XPlaneSubscriptionPlan> previous = m.plan_of(*target);
  // Only a live listener gives its present plan to the planner; an idle one is planned from
  // scratch.
  const bool live = running();
  // Planned aside and installed together with the observer, or not at all.
  Result<std::shared_ptr<const XPlaneSubscriptionPlan>> plan =
      m.plan_for(target->profile_name, runtime.get(), catalog_now.get(), live ? previous.get() : nullptr);
  if (!plan.ok()) return plan.error();
  m.log_skipped_catalog_rows(**plan);
  std::vector<std::pair<std::int64_t, std::string>> stale;
  std::shared_ptr<platform::UdpSocket> sock;
  {
    const std::lock_guard lock(m.mutex);
    m.sensor_audit = runtime;
    m.sensor_audit_catalog = catalog_now;
    // Planning ran without the lock, so the run may have been replaced meanwhile. The observer is
    // then installed all the same, but the plan, made for the old run, is not put into the new
    // one.
    if (m.run == target) {
      if (previous != nullptr) stale = stale_entries(*previous, **plan);
      target->plan = *plan;
      // X-Plane goes on sending a removed index for a while; its values must not count.
      for (const auto& [index, dataref] : stale) target->retired_indices.push_back(index);
      // Makes a renewal due, so the receive loop requests the new plan's entries soon instead of
      // after the full interval.
      target->last_rref_subscribe_mono = 0.0;
      sock = target->socket;
    }
  }
  // Sent without the lock, as each entry is a network send and readers would have to wait for all
  // of them.
  if (sock != nullptr && !stale.empty()) m.unsubscribe_rref(*sock, stale);
  // On an idle listener the observer is left unstarted; start does that along with the thread.
  if (runtime != nullptr && live) {
    try {
      (void)runtime->start();
    } catch (...) {
      m.emit_log("X-Plane sensor audit rollover failed safely: " + current_exception_kind() + ".");
    }
  }
  return std::nullopt;
}

Json XPlaneUdpTelemetryListener::identity_summary() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->run->identity->summary();
}

// The lock belongs to the current run's tracker. Start and stop install a new run, so a session
// locked before them has to be locked again.
bool XPlaneUdpTelemetryListener::lock_session_identity() {
  const std::lock_guard lock(impl_->mutex);
  return impl_->run->identity->lock_session();
}

void XPlaneUdpTelemetryListener::unlock_session_identity() {
  const std::lock_guard lock(impl_->mutex);
  impl_->run->identity->unlock_session();
}

Json XPlaneUdpTelemetryListener::slat_sensor_evidence_summary() const { return impl_->adapter->slat_sensor_evidence_summary(); }

Json XPlaneUdpTelemetryListener::slat_sensor_transitions() const { return impl_->adapter->slat_sensor_transitions(); }

// Copies what it needs under the lock and builds the snapshot from the copies, so the receive
// thread is held up only briefly.
Json XPlaneUdpTelemetryListener::rref_load_diagnostics() const {
  const Impl& m = *impl_;
  XPlaneRrefFieldObservations observations;
  std::shared_ptr<const XPlanePublishedPayload> published;
  XPlaneRrefLoadSnapshotInputs inputs;
  {
    const std::lock_guard lock(m.mutex);
    observations = m.run->observations.as_map();
    // Removes indices that left the plan but may still be arriving, so they don't appear as
    // subscribed datarefs.
    for (const std::int64_t index : m.run->retired_indices) observations.erase(index);
    published = m.run->published->payload;
    inputs.normalized_packet_count = m.run->published->packet_count;
    inputs.generations = {m.subscription_generation.load(), m.run->identity_generation.load(),
                          m.current_profile_generation(*m.run)};
  }
  inputs.observations = &observations;
  // The payload's JSON may have to be written first, which is why this comes after the lock is
  // released.
  const std::shared_ptr<const Json> payload = XPlanePayloadRef(std::move(published)).shared_json();
  const Json* freshness = payload != nullptr ? find_entry(*payload, "_field_freshness") : nullptr;
  // A missing or malformed map is replaced by a shared empty object, so snapshot has an object to
  // read in either case. Like observations, it is passed as a pointer for this one call.
  inputs.freshness = freshness != nullptr && freshness->is_object() ? freshness : &json_empty_object();
  inputs.log_queue_current_size = static_cast<std::int64_t>(m.log_queue.qsize());
  Json snapshot = m.load->snapshot(inputs);
  // The log queue's live figures are laid over the section the snapshot already has, key by key,
  // leaving its other members. A snapshot without that section is not given one.
  if (snapshot.is_object() && snapshot.contains("existing_log_queue") && snapshot["existing_log_queue"].is_object()) {
    const Json queue = m.log_queue.diagnostics().to_dict();
    for (auto it = queue.begin(); it != queue.end(); ++it) snapshot["existing_log_queue"][it.key()] = it.value();
  }
  return snapshot;
}

namespace {
// A plan for the run's profile with the sensor audit installed now (taken under the lock,
// planned outside it).
Result<std::shared_ptr<const XPlaneSubscriptionPlan>> plan_with_installed_audit(Impl& m,
                                                                                const RunContext& target) {
  std::shared_ptr<XPlaneSensorAuditObserver> audit;
  std::shared_ptr<const SensorAuditSubscriptionView> audit_catalog;
  {
    // Observer and catalog are taken in one go, because set_sensor_audit exchanges them as a pair.
    const std::lock_guard lock(m.mutex);
    audit = m.sensor_audit;
    audit_catalog = m.sensor_audit_catalog;
  }
  return m.plan_for(target.profile_name, audit.get(), audit_catalog.get(), nullptr);
}
}  // namespace

// Lists what a plan made now would contain, not the plan a run may be using. So it answers before
// the first start too, at the price of a full planning.
Result<Json> XPlaneUdpTelemetryListener::subscription_inventory() const {
  Impl& m = *impl_;
  const std::shared_ptr<RunContext> target = m.current_run();
  Result<std::shared_ptr<const XPlaneSubscriptionPlan>> plan = plan_with_installed_audit(m, *target);
  if (!plan.ok()) return plan.error();
  return subscription_inventory_for_index(**plan, (*plan)->index_to_dataref());
}

// Decodes into the current run without checking a sender and without publishing a snapshot. The
// run's tables have no lock of their own, so this is for a listener whose thread is not running; a
// replay hands the payload back through adopt_payload.
XPlaneDecodedPacket XPlaneUdpTelemetryListener::decode_packet(std::string_view datagram) {
  return impl_->decode(impl_->current_run(), datagram);
}

// Plans for the idle listener with the observer it has, then leaves the installing to the overload
// below.
std::optional<Error> XPlaneUdpTelemetryListener::install_plan() {
  if (running()) return Error{"RuntimeError", "the listener is running"};
  Result<std::shared_ptr<const XPlaneSubscriptionPlan>> plan = plan_with_installed_audit(*impl_, *impl_->current_run());
  if (!plan.ok()) return plan.error();
  return install_plan(std::move(*plan));
}

std::optional<Error> XPlaneUdpTelemetryListener::install_plan(std::shared_ptr<const XPlaneSubscriptionPlan> plan) {
  Impl& m = *impl_;
  if (running()) return Error{"RuntimeError", "the listener is running"};
  const std::shared_ptr<RunContext> target = m.current_run();
  // The run's decode tables depend on its profile name, so a plan made for another profile is
  // refused rather than mixed in.
  if (plan == nullptr || plan->profile_name != target->profile_name) {
    return Error{"ValueError", "the plan is not one for the listener's profile"};
  }
  const std::lock_guard lock(m.mutex);
  // A replay never passes through start, so the generation is raised to 1 here, as a first start
  // would do.
  if (m.subscription_generation.load() <= 0) m.subscription_generation = 1;
  target->plan = std::move(plan);
  return std::nullopt;
}

// A null payload is passed on as an empty reference, which clears the adopted one instead of
// wrapping a null body.
void XPlaneUdpTelemetryListener::adopt_payload(std::shared_ptr<const Json> payload) {
  adopt_payload(XPlanePayloadRef(payload == nullptr ? nullptr : XPlanePublishedPayload::whole(std::move(payload))));
}

void XPlaneUdpTelemetryListener::adopt_payload(const XPlanePayloadRef& payload) {
  const std::shared_ptr<RunContext> target = impl_->current_run();
  // Only the replay caller replaces a snapshot while no run is active.
  XPlaneListenerSnapshot adopted = *target->published;
  // Only the payload changes; sample, packet count and time stay as they were. The next RREF
  // assembly copies its body from this one.
  adopted.payload = payload.published();
  std::shared_ptr<const XPlaneListenerSnapshot> snapshot = std::make_shared<const XPlaneListenerSnapshot>(std::move(adopted));
  const std::lock_guard lock(impl_->mutex);
  target->published.swap(snapshot);  // the one replaced is freed after the lock
}

// Null while the run has no plan, as after stop, which installs a fresh run without one.
std::shared_ptr<const XPlaneSubscriptionPlan> XPlaneUdpTelemetryListener::subscription_plan() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->run->plan;
}

std::int64_t XPlaneUdpTelemetryListener::subscription_generation() const { return impl_->subscription_generation.load(); }

}  // namespace flyvane_v2::core
