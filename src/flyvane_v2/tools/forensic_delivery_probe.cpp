/*
 * Feeds three synthetic telemetry points through the dispatch hook and reads each one back from
 * the text the in-process transport recorded, so the checks see what would have gone over the
 * wire. The transport first withholds receipts, which leaves the batches in the spool; run then
 * closes and reopens the delivery on the same folder, and only afterwards lets receipts through
 * and expects the spool to empty. Terminal finishes, the final replay and the frame retry
 * sub-check follow, each depending on the earlier checks having passed. A failed check throws, so
 * the result record is only written for a run that got through.
 */
#include "flyvane_v2/tools/forensic_delivery_probe.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/diagnostics/diagnostic_privacy.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"
#include "flyvane_v2/core/forensic/forensic_sources.hpp"
#include "flyvane_v2/core/nav/levelup_ils_sources.hpp"
#include "flyvane_v2/core/sensors/fenix_approach_observations.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/integrations/forensic_delivery.hpp"
#include "flyvane_v2/tools/forensic_final_replay.hpp"
#include "flyvane_v2/tools/packaged_probe_support.hpp"

namespace flyvane_v2::tools::forensic_delivery_probe {

namespace fd = integrations::forensic_delivery;
namespace fenix = core::fenix_approach_observations;

namespace {

// Reserved test domains: never resolved, never contacted; the transports answer in process.
constexpr std::string_view SERVER_URL = "https://packaged-forensic.flyvane.invalid";
constexpr std::string_view FENIX_SERVER_URL = "https://packaged-fenix.flyvane.invalid";
constexpr std::string_view SESSION_ID = "qa-packaged-forensic";
constexpr std::string_view FLIGHT_ID = "39001";
constexpr std::int64_t FENIX_FRAME_REQUEST_ID = 1000000001;
constexpr std::array<std::string_view, 3> OUTCOMES{"completed", "aborted", "crashed"};
constexpr auto FENIX_RETRY_WAIT = std::chrono::milliseconds(5100);  // past the spool's first 5 s back-off

// Follows the keys by pointer, so nothing is copied; the result must not outlive `value`, and a
// caller that changes `value` has to fetch it again.
const Json& path(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* at = &value;
  for (std::string_view key : keys) at = &member_or_null(*at, key);
  return *at;
}

// The id depends on the flight, the session and the batch together. Callers choose what counts as
// the batch: the whole payload of a flight-evidence request, or the forensic_batch inside another
// request's metadata.
Result<std::string> receipt_id(const Json& body, const Json& batch) {
  return core::forensic::batch_id(id_text(member_or_null(body, "flight_id")), id_text(member_or_null(body, "session_id")),
                                  batch);
}

// The main run's backend: records every request but the capability question, and gives
// exact receipts only once `accept` is switched on.
class SyntheticTransport final : public integrations::BackendTransport {
 public:
  static constexpr std::string_view api_key = "synthetic-packaged-probe-key";

  // The body is serialised before the endpoint is looked at, so a NaN or infinity is refused on
  // every request, the capability question included.
  Result<Json> send(std::string_view endpoint, const Json& body) override {
    pyjson::DumpsOptions compact;
    compact.item_separator = ",";
    compact.key_separator = ":";
    compact.allow_nan = false;
    std::optional<std::string> text = pyjson::try_dumps(body, compact);
    if (!text) return Error{"ValueError", "Out of range float values are not JSON compliant"};
    // Answered before the recording below, which lets run take wire.back() as the request of the
    // point it has just dispatched.
    if (endpoint.ends_with("/forensic-capabilities")) return forensic_capability_reply();
    wire.push_back(Json{{"endpoint", endpoint}, {"body_json", *text}});
    // The receipt is computed from exactly what was recorded.
    pyjson::ParseResult recorded = pyjson::parse(*text);
    if (!recorded.ok()) return recorded.error();
    // Here the payload itself is the batch, and its receipt stands at the top level of the reply.
    if (endpoint.ends_with("/flight-evidence") && accept) {
      Result<std::string> id = receipt_id(*recorded, member_or_null(*recorded, "payload"));
      if (!id.ok()) return id.error();
      return Json{{"status", "accepted"}, {"batch_id", *id}};
    }
    // A batch can also travel inside another request's metadata; its receipt is then nested under
    // "forensic", apart from the outer request's own status.
    const Json& batch = path(*recorded, {"payload", "metadata", "forensic_batch"});
    if (pyjson::truthy(batch) && accept) {
      Result<std::string> id = receipt_id(*recorded, batch);
      if (!id.ok()) return id.error();
      return Json{{"status", "accepted"}, {"forensic", Json{{"status", "accepted"}, {"batch_id", *id}}}};
    }
    // Reached without a batch or while `accept` is off. The request counts as accepted but no
    // batch_id comes back, which is why three dispatched points leave three batches in the spool.
    return Json{{"status", "accepted"}};
  }

  // Bodies are kept as the serialised text, not as objects, so later checks and the result record
  // use the same characters that were sent.
  Json wire = Json::array();
  // Switched on by run only after the reopen; earlier, the batches could leave the spool before
  // their durability is checked.
  bool accept = false;
};

// The Fenix sub-check's backend: advertises the frame binding while `supports_frame`, and
// gives every other request its exact receipt.
class FenixTransport final : public integrations::BackendTransport {
 public:
  static constexpr std::string_view api_key = "synthetic-packaged-fenix-key";

  // Capability questions are left out of `sent`, so an empty `sent` means that no batch has gone
  // out.
  Result<Json> send(std::string_view endpoint, const Json& body) override {
    if (endpoint.ends_with("/forensic-capabilities")) {
      Json reply = forensic_capability_reply();
      reply["fenix_approach_contract"] = fenix::SCHEMA;
      // Without support the key is absent from the reply, not set to null or false.
      if (supports_frame) reply["fenix_frame_binding_contract"] = fenix::FRAME_BINDING;
      return reply;
    }
    Result<Json> copy = json_copy(body);
    if (!copy.ok()) return copy.error();
    // Recorded before the receipt is computed, so a request shows up here even when its id cannot
    // be made.
    sent.push_back(*copy);
    Result<std::string> id = receipt_id(*copy, member_or_null(*copy, "payload"));
    if (!id.ok()) return id.error();
    return Json{{"status", "accepted"}, {"batch_id", *id}};
  }

  // Read afresh for each capability question. A delivery that has already negotiated must forget
  // its answer, or be replaced, before a change here reaches it.
  bool supports_frame = true;
  Json sent = Json::array();
};

// With start_worker off no background thread retries in between, so the spool counts taken between
// two steps stay put until the probe itself acts.
std::shared_ptr<fd::Delivery> open_delivery(const std::filesystem::path& config_dir, std::string_view server_url,
                                            std::shared_ptr<integrations::BackendTransport> transport,
                                            std::string_view api_key) {
  fd::DeliveryOptions options;
  options.config_dir = config_dir;
  options.server_url = std::string(server_url);
  options.transport = std::move(transport);
  options.api_key = std::string(api_key);
  options.start_worker = false;
  return std::make_shared<fd::Delivery>(std::move(options));
}

// Closes whichever delivery is current when the run leaves, success or failure.
struct CurrentDelivery {
  std::shared_ptr<fd::Delivery> delivery;
  // Closes the delivery held at that moment, which after a reopen is the second one; the first was
  // closed explicitly before being replaced. The result is dropped because this may run during
  // unwinding, where a throw would end the process.
  ~CurrentDelivery() {
    if (delivery) (void)delivery->close();
  }
};

// Turns an error into an exception, so a spool that cannot be read is never mistaken for an empty
// one.
std::int64_t spool_count(const fd::Delivery& delivery) {
  Result<std::int64_t> count = delivery.spool_count();
  if (!count.ok()) throw std::runtime_error(count.error().describe());
  return *count;
}

void flush(fd::Delivery& delivery) { raise_if(delivery.flush()); }

// Only the validity depends on `n`: point 2 is "invalid" while still fresh and still carrying 140,
// which lets run check that validity travels separately from the value.
Json ias_freshness(std::int64_t n) {
  Json entry = Json::object();
  entry["source"] = "sim/cockpit2/gauges/indicators/airspeed_kts_pilot";
  entry["raw_value"] = 140;
  entry["status"] = "observed";
  entry["validity_status"] = n == 2 ? "invalid" : "available";
  entry["fresh"] = true;
  entry["age_sec"] = 0.1;
  entry["freshness_limit_sec"] = 2;
  // Each generation equals its "current" partner and the one synthetic_point puts on the sample
  // (7, 11 and 13), so the reading belongs to the present source, aircraft and profile.
  entry["source_generation"] = 7;
  entry["current_source_generation"] = 7;
  entry["aircraft_identity_generation"] = 11;
  entry["current_aircraft_identity_generation"] = 11;
  entry["profile_generation"] = 13;
  entry["current_profile_generation"] = 13;
  return entry;
}

// Point `n` carries `n` itself as the raw value of the first PFD source, so run can recognise each
// point on the wire by the sequence 1, 2, 3.
core::TelemetrySample synthetic_point(std::int64_t n) {
  const std::string_view pfd = core::levelup_ils_sources::PFD[0];
  Json values = Json::object();
  values[std::string(pfd)] = n;
  Json freshness = Json::object();
  freshness[std::string(pfd)] = Json{{"fresh", true}, {"age_sec", 0.1}};
  Result<Json> snapshot = core::levelup_ils_sources::observation_snapshot(values, freshness, 7, 11, 13);
  if (!snapshot.ok()) throw std::runtime_error(snapshot.error().describe());
  const double ts = static_cast<double>(n);
  core::TelemetrySample sample("xplane", ts);
  sample.logical_ts = ts;
  sample.lat = 50.0;
  sample.lon = 7.0;
  sample.ias_kts = 140.0;
  sample.vs_fpm = -700.0;
  // Gives 800, 700 and 600 ft for points 1, 2 and 3.
  sample.radio_alt_ft = 900.0 - 100.0 * ts;
  sample.on_ground = false;
  sample.source_generation = 7;
  sample.aircraft_identity_generation = 11;
  sample.profile_generation = 13;
  sample.approach_observations = std::move(*snapshot);
  sample.field_freshness = Json{{"ias_kts", ias_freshness(n)}};
  return sample;
}

// All three finishes name the same flight and session; the outcome in the event id, as in
// "synthetic-finish-aborted", keeps them distinct.
Json terminal_body(std::string_view outcome) {
  Json body = Json::object();
  body["flight_id"] = FLIGHT_ID;
  body["session_id"] = SESSION_ID;
  body["event_id"] = "synthetic-finish-" + std::string(outcome);
  body["flight_outcome"] = outcome;
  body["first_fpm"] = -184.3;
  body["touchdown_g"] = 1.194;
  body["metadata"] = Json::object();
  return body;
}

Json fenix_block() {
  Json block = Json::object();
  block["schema"] = fenix::SCHEMA;
  block["profile"] = "fenix";
  block["sim"] = "msfs";
  block["source_instance_id"] = "synthetic";
  block["variant"] = "A320";
  block["source_generation"] = 1;
  block["aircraft_identity_generation"] = 2;
  block["profile_generation"] = 3;
  block["logical_ts"] = 123;
  block["age_sec"] = 0.1;
  block["frame_request_id"] = FENIX_FRAME_REQUEST_ID;
  block["sources"] = Json::array({Json{{"source", "FLAPS HANDLE INDEX"}, {"raw", 3}}});
  return block;
}

// The frame request id appears three times: inside the block in the sample, beside that block, and
// inside the copy among the forensic fields. All come from one constant and one block, so they
// agree; an edit to one place has to keep the others in step.
integrations::BackendDispatchEnvelope fenix_envelope() {
  const Json block = fenix_block();
  Json sample = Json::object();
  sample["fenix_approach_observations"] = block;
  sample["fenix_frame_request_id"] = FENIX_FRAME_REQUEST_ID;
  Json payload = Json::object();
  payload["metadata"] = Json::object();
  payload["sample"] = std::move(sample);
  Json body = Json::object();
  body["flight_id"] = "39002";
  body["session_id"] = "qa-fenix";
  body["payload"] = std::move(payload);
  Json forensic = Json::object();
  forensic["logical_ts"] = 123;
  forensic["sim"] = "msfs";
  forensic["aircraft_profile"] = "fenix";
  forensic["fenix_approach_observations"] = block;
  return {"/api/flyvane/v2/telemetry-point", std::move(body), std::move(forensic)};
}

}  // namespace

namespace detail {

// Prepares one batch, withholds it by dropping the frame binding, reopens the spool from disk and
// lets the retry through. The digest and the batch taken before the reopen are the reference for
// everything compared after it.
Json fenix_frame_retry_probe(const std::filesystem::path& root) {
  auto transport = std::make_shared<FenixTransport>();
  CurrentDelivery current{open_delivery(root, FENIX_SERVER_URL, transport, FenixTransport::api_key)};
  require(current.delivery->negotiate() && current.delivery->capability_snapshot().fenix_capability);

  integrations::BackendDispatchEnvelope envelope = fenix_envelope();
  // Works on the envelope in place: the batch is read from envelope.body below, and one entry now
  // waits in the spool although nothing has been sent.
  raise_if(current.delivery->prepare(envelope));
  Result<std::optional<std::string>> first = current.delivery->first_pending_digest();
  if (!first.ok()) throw std::runtime_error(first.error().describe());
  require(first->has_value());
  const std::string batch_id = **first;
  // Has to be a copy, because the privacy projection further down removes forensic_batch from this
  // same envelope while the batch is still needed for the record.
  const Json batch = path(envelope.body, {"payload", "metadata", "forensic_batch"});
  const Json& events = member_or_null(batch, "events");
  require(events.is_array() && !events.empty());
  // Shows that the id given in fenix_block survived into the first event of the prepared batch.
  require(path(events.front(), {"fenix_approach_observations", "frame_request_id"}) == FENIX_FRAME_REQUEST_ID);

  // A server without the frame binding: the batch is deferred, not sent.
  transport->supports_frame = false;
  // Drops the answer negotiated above, so that the flush meets the server's reduced capabilities
  // instead of the remembered ones.
  current.delivery->forget_capability();
  flush(*current.delivery);
  // The count shows that the batch was not lost, the empty list that it was not sent; either alone
  // would leave the other case open.
  require(spool_count(*current.delivery) == 1 && transport->sent.empty());

  // The old delivery is closed before a second one opens the same folder, so the count after
  // reopening comes from what was stored on disk.
  raise_if(current.delivery->close());
  transport->supports_frame = true;
  current.delivery = open_delivery(root, FENIX_SERVER_URL, transport, FenixTransport::api_key);
  require(spool_count(*current.delivery) == 1);

  // A real wait, since this delivery is given no substitute clocks; the 5100 ms leave 100 ms
  // beyond the back-off, before which the flush would not find the batch due.
  std::this_thread::sleep_for(FENIX_RETRY_WAIT);
  flush(*current.delivery);
  require(spool_count(*current.delivery) == 0);
  const std::optional<Json> status = current.delivery->status();
  require(status && member_or_null(*status, "last_batch_id") == batch_id);
  // Equality with the copy taken before the reopen shows that the stored batch was sent unchanged,
  // not rebuilt with new content.
  require(!transport->sent.empty() && member_or_null(transport->sent.front(), "payload") == batch);

  // Consent off: no delivery behind the projection.
  raise_if(core::diagnostic_privacy::apply_to_envelope(envelope.body, nullptr, iso_time::monotonic_seconds()));
  // Looked up after the projection, which alters envelope.body and could leave earlier references
  // dangling.
  const Json& sample = path(envelope.body, {"payload", "sample"});
  const Json& metadata = path(envelope.body, {"payload", "metadata"});
  require(!sample.contains("fenix_approach_observations") && !sample.contains("fenix_frame_request_id") &&
          !metadata.contains("forensic_batch"));

  Json record = Json::object();
  // This and the flags below are literals; they hold because each failed check above would have
  // thrown before this point.
  record["passed"] = true;
  record["frame_binding_contract"] = fenix::FRAME_BINDING;
  record["frame_request_id"] = FENIX_FRAME_REQUEST_ID;
  record["legacy_withheld"] = true;
  record["sqlite_reopened"] = true;
  record["exact_receipt_recovery"] = true;
  record["consent_off"] = true;
  record["batch_id"] = batch_id;
  record["batch"] = batch;
  record["retry_wire"] = transport->sent;
  // Closed explicitly so that a failing close fails the sub-check; the destructor would swallow
  // the error.
  raise_if(current.delivery->close());
  return record;
}

}  // namespace detail

Json run(const std::filesystem::path& output) {
  create_new_folder(output);
  auto transport = std::make_shared<SyntheticTransport>();
  const std::filesystem::path config_dir = output / "owned-config";
  // Declared before the hook, so on leaving, the hook is destroyed first and the delivery is
  // closed after it.
  CurrentDelivery current{open_delivery(config_dir, SERVER_URL, transport, SyntheticTransport::api_key)};
  integrations::BackendDispatchHookOptions hook_options;
  // Hook and delivery share one transport, so direct requests and flushed batches land in a single
  // `wire` list in the order sent.
  hook_options.transport = transport;
  hook_options.forensic_delivery = current.delivery;
  integrations::BackendDispatchHook hook(std::move(hook_options));

  // The reply names no Fenix contract: Fenix capture stays off for the main run.
  require(current.delivery->negotiate());
  Json raw_values = Json::array();
  Json validity = Json::array();
  for (std::int64_t n = 1; n <= 3; ++n) {
    // The request holds only a pointer to the sample, which therefore has to stay alive until the
    // dispatch has returned.
    const core::TelemetrySample sample = synthetic_point(n);
    integrations::TelemetryPointRequest request;
    request.session_id = SESSION_ID;
    request.flight_id = FLIGHT_ID;
    request.sample = &sample;
    request.point_sequence = n;
    request.client_version = "synthetic-packaged-probe";
    Result<integrations::BackendDispatchResult> result = hook.dispatch_telemetry_point(request);
    require(result.ok() && result->dispatched);
    require(!transport->wire.empty());
    // `sources`, `events` and `event` below refer into this parsed body, so it must live to the
    // end of the pass.
    pyjson::ParseResult body = pyjson::parse(transport->wire.back()["body_json"].get<std::string>());
    if (!body.ok()) throw std::runtime_error(body.error().describe());
    const Json& sources = path(*body, {"payload", "sample", "approach_observations", "sources"});
    require(sources.is_array() && !sources.empty());
    raw_values.push_back(member_or_null(sources.front(), "raw"));
    require(path(*body, {"payload", "metadata", "diagnostic_capture", "notice"}) == fd::NOTICE);
    const Json& events = path(*body, {"payload", "metadata", "forensic_batch", "events"});
    require(events.is_array() && !events.empty());
    const Json& event = events.front();
    require(member_or_null(event, "authority") == "DIAGNOSTIC_ONLY" &&
            member_or_null(event, "field_context_contract") == core::forensic::FIELD_CONTEXT);
    const Json& ias = path(event, {"fields", "ias_kts"});
    // Holds for point 2 as well: an "invalid" reading keeps its value of 140 and is neither
    // blanked nor changed.
    require(member_or_null(ias, "raw") == member_or_null(ias, "normalized") && member_or_null(ias, "raw") == 140);
    validity.push_back(member_or_null(ias, "validity_status"));
  }
  // Comparing whole arrays checks order and number along with the values: a missing, repeated or
  // swapped point fails here.
  require(raw_values == Json::array({1, 2, 3}) && spool_count(*current.delivery) == 3);
  require(validity == Json::array({"available", "invalid", "available"}));

  // Durability: the same folder, server and key reopen the same spool database.
  raise_if(current.delivery->close());
  current.delivery = open_delivery(config_dir, SERVER_URL, transport, SyntheticTransport::api_key);
  // The hook still holds the closed delivery until this call; later dispatches would otherwise go
  // to it.
  hook.set_forensic_delivery(current.delivery);
  require(spool_count(*current.delivery) == 3 && current.delivery->negotiate());

  // Exact receipts: every batch leaves the spool only on its own digest.
  transport->accept = true;
  // Four passes for three batches leave one to spare; the empty spool checked next decides, not
  // the number of passes.
  for (int pass = 0; pass < 4; ++pass) flush(*current.delivery);
  require(spool_count(*current.delivery) == 0);

  // Receipts are still switched on here, so whatever the finishes add to the spool can be cleared
  // by the flushes that follow.
  for (std::string_view outcome : OUTCOMES) {
    require(hook.dispatch_flight_finished_mapping(terminal_body(outcome)).dispatched);
  }
  for (int pass = 0; pass < 4; ++pass) flush(*current.delivery);
  require(spool_count(*current.delivery) == 0);

  // Searches the recorded text for the field name at any depth, so a nested key field fails too,
  // whatever its value.
  for (const Json& record : transport->wire) {
    require(member_or_null(record, "body_json").get<std::string>().find("api_key") == std::string::npos);
  }

  // Both sub-runs use their own folder and transport, so they add nothing to this run's `wire` or
  // spool.
  Json final_replay = forensic_final_replay::run(output / "final-replay");
  Json fenix_retry = detail::fenix_frame_retry_probe(output / "fenix-replay");

  Json record = Json::object();
  record["schema"] = SCHEMA;
  record["passed"] = true;
  record["scope"] = SCOPE;
  record["fma_raw"] = raw_values;
  record["source_age_sec"] = 0.1;
  record["field_context_contract"] = core::forensic::FIELD_CONTEXT;
  record["ias_validity_statuses"] = validity;
  record["sqlite_reopen_pending"] = 3;
  record["exact_receipt_recovery"] = true;
  record["terminal_alternatives"] = Json::array({"completed", "aborted", "crashed"});
  record["source_sha"] = current.delivery->source_sha();
  record["final_replay"] = std::move(final_replay);
  record["fenix_frame_retry"] = std::move(fenix_retry);
  record["wire"] = transport->wire;

  const std::string text = pretty_json(record);
  // Checked before writing, so a record above 262144 bytes (256 KiB) leaves no result file behind.
  require(text.size() <= MAX_RESULT_BYTES);
  write_text_file(output / RESULT_FILE, text);
  // Comes after the file is written: if this close fails, run still throws although the result
  // file exists.
  raise_if(current.delivery->close());
  return record;
}

std::string launcher_line(const Json& record) {
  // Works on a copy, so the caller's record keeps its "wire".
  Json shown = record;
  shown.erase("wire");
  return std::string(LAUNCHER_PREFIX) + pyjson::dumps(shown);
}

}  // namespace flyvane_v2::tools::forensic_delivery_probe
