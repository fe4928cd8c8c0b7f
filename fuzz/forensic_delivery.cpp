// The forensic delivery's readers of the backend's answers, over a real spool in a
// temporary configuration folder: the input is lines (fuzz/input_lines.hpp): the
// capability answer, a telemetry body as the dispatch hook hands it over, the reply to that
// body, then the answers to the delivery pass's uploads, one a line. A line that is no JSON
// is a transport failure; "$ID" in an answer stands for the batch id it answers, so the
// acknowledgement paths are reached. Every hand-off comes back (an Error at most, never an
// exception), the status always names a state, and a row leaves the spool only for an
// answer that names its id with a known status.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "broken_invariant.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/forensic/forensic_spool.hpp"
#include "flyvane_v2/core/diagnostics/diagnostic_transport.hpp"
#include "flyvane_v2/integrations/forensic_delivery.hpp"
#include "input_lines.hpp"
#include "scratch_folder.hpp"
#include "support/forensic_samples.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;
namespace delivery = integrations::forensic_delivery;

constexpr const char* kServer = "https://backend.example";
constexpr const char* kKey = "pilot-key";
constexpr double kWall = 1797703200.0;
constexpr std::string_view kAckStatuses[] = {"accepted", "duplicate", "erased", "expired", "budget_exhausted",
                                             "not_applicable"};

using fuzz::fail;

const fs::path& folder() { return fuzz::run_folder("flyvane_fuzz_forensic_delivery"); }

// The line as the transport's answer; "$ID" replaced by `id`.
Result<Json> answer_of(std::string line, const std::string& id) {
  for (std::size_t at; (at = line.find("$ID")) != std::string::npos;) line.replace(at, 3, id);
  pyjson::ParseResult parsed = pyjson::parse(line);
  if (!parsed.ok()) return Error{"URLError", "no answer"};
  return std::move(parsed).value();
}

bool confirms(const Result<Json>& answer, const std::string& id) {
  if (!answer.ok() || !answer->is_object()) return false;
  const Json& forensic = member_or_null(*answer, "forensic");
  if (!forensic.is_object() || member_or_null(forensic, "batch_id") != id) return false;
  const Json& status = member_or_null(forensic, "status");
  for (const std::string_view known : kAckStatuses) {
    if (status == known) return true;
  }
  return false;
}

class LineTransport final : public core::DiagnosticTransport {
 public:
  explicit LineTransport(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  std::string capability;
  std::set<std::string> confirmed;  // the ids the answers given confirm
  std::vector<std::string> sent;    // the ids uploaded

  Result<Json> send(std::string_view endpoint, const Json& body) override {
    if (endpoint == delivery::CAPABILITIES_ENDPOINT) return answer_of(capability, "");
    const Json& id_value = member_or_null(body, "event_id");
    const std::string id = id_value.is_string() ? id_value.get<std::string>() : "";
    sent.push_back(id);
    Result<Json> answer = answer_of(next_ < answers_.size() ? answers_[next_++] : "", id);
    if (confirms(answer, id)) confirmed.insert(id);
    return answer;
  }

 private:
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
};

void check_status(const delivery::Delivery& d, const char* step) {
  const std::optional<Json> status = d.status();
  if (!status || !status->is_object() || !member_or_null(*status, "state").is_string()) fail("a status without its state", step);
}

void check_step(const std::optional<Error>& error, const char* step) {
  if (error && error->kind_name.empty()) fail("a failed step without its kind", step);
}

// The digests in the spool file, read beside the delivery's own connection.
std::set<std::string> spooled(const fs::path& path) {
  std::set<std::string> out;
  Result<std::unique_ptr<core::forensic::Spool>> spool = core::forensic::Spool::open(path);
  if (!spool.ok()) return out;
  Result<std::vector<core::forensic::Spool::Item>> rows = (*spool)->pending(kWall, core::forensic::SPOOL_MAX_PENDING);
  if (rows.ok()) {
    for (const auto& row : *rows) out.insert(row.digest);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputLines lines(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string capability(lines.next().value_or(""));
  const std::string body_line(lines.next().value_or(""));
  const std::string reply_line(lines.next().value_or(""));
  std::vector<std::string> answers;
  while (const auto line = lines.next()) answers.emplace_back(*line);

  const fs::path config = folder() / "config";
  std::error_code ec;
  fs::remove_all(config, ec);
  fs::create_directories(config);
  auto transport = std::make_shared<LineTransport>(std::move(answers));
  transport->capability = capability;
  double mono = 1000.0;
  delivery::Delivery d({.config_dir = config,
                        .server_url = kServer,
                        .transport = transport,
                        .api_key = kKey,
                        .start_worker = false,
                        // Each reading 31 s on: every negotiation asks the server again.
                        .monotonic = [&mono] { return mono += 31.0; },
                        .wall = [] { return kWall; },
                        .release_dir = folder(),
                        .retry_period_sec = 5.0,
                        .log = {}});
  const fs::path spool = d.root() / d.spool_name();
  (void)d.negotiate();
  check_status(d, "negotiate");

  pyjson::ParseResult body = pyjson::parse(body_line);
  integrations::BackendDispatchEnvelope envelope;
  envelope.endpoint = "/api/flyvane/v2/telemetry";
  envelope.body = body.ok() ? std::move(body).value() : Json::object();
  envelope.forensic_sample = test::forensic_xplane_sample(10.0, 1500.0, -700.0);
  check_step(d.prepare(envelope), "prepare");
  check_status(d, "prepare");

  const Result<std::optional<std::string>> first = d.first_pending_digest();
  const std::string first_id = first.ok() && *first ? **first : "";
  const std::set<std::string> before_reply = spooled(spool);
  const Result<Json> reply = answer_of(reply_line, first_id);
  check_step(d.response(envelope, reply.ok() ? *reply : Json(nullptr)), "response");
  check_status(d, "response");
  for (const std::string& id : before_reply) {
    if (!spooled(spool).contains(id) && !(id == first_id && confirms(reply, id))) {
      fail("a reply removed a row it did not confirm", id);
    }
  }

  check_step(d.terminal(envelope), "terminal");
  const std::set<std::string> before_flush = spooled(spool);
  check_step(d.flush(), "flush");
  check_status(d, "flush");
  const std::set<std::string> after_flush = spooled(spool);
  for (const std::string& id : before_flush) {
    if (!after_flush.contains(id) && !transport->confirmed.contains(id)) fail("an upload removed a row not confirmed", id);
  }
  check_step(d.close(), "close");
  return 0;
}
