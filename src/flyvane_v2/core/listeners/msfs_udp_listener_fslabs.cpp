// The FSLabs profile confirmation on the connector return channel and the worker that has a
// disable acknowledged.

#include <chrono>
#include <set>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener_values.hpp"
#include "flyvane_v2/platform/udp_socket.hpp"

namespace flyvane_v2::core {

namespace values = msfs_udp_listener_values;
using adapters::overlay_blocks::find_entry;

namespace {

constexpr std::string_view kConfirmationSchema = "flyvane_v2.msfs_fslabs_profile_confirmation.v1";
constexpr int kAckAttempts = 3;
constexpr double kAckWaitSec = 0.2;
constexpr std::size_t kAckMaxBytes = 512;
constexpr double kAckIdleSec = 5.0;

// Needs both an effective profile of fslabs_a321 and a truthy lock flag. A context missing either
// member counts as not locked, so a half-filled context lets the disable request in
// fslabs_ack_pass_ go ahead.
bool fslabs_locked_context(const Json& context) {
  const Json* effective = find_entry(context, "effective_profile");
  const Json* locked = find_entry(context, "session_profile_locked");
  return effective != nullptr && *effective == "fslabs_a321" && locked != nullptr && pyjson::truthy(*locked);
}

}  // namespace

// Without a context the held one is used. The function takes lock_ and control_send_lock_ itself
// and builds the datagram with neither held. With require_ack it blocks the caller for as long as
// three waits of 0.2 s, about 0.6 s. A false result covers both nothing to confirm and a failed or
// unanswered send.
bool MSFSUdpTelemetryListener::send_fslabs_profile_confirmation_(std::optional<Json> context,
                                                                 std::optional<std::int64_t> profile_generation,
                                                                 bool require_ack) {
  std::int64_t generation = 0;
  std::optional<std::string> instance;
  std::optional<std::int64_t> simconnect;
  std::optional<std::int64_t> identity;
  std::int64_t port = 0;
  {
    std::lock_guard lock(lock_);
    generation = fslabs_profile_generation_;
    // A caller that names a generation chose its context under it. If a commit has moved the count
    // since then, say from 4 to 5, that context is out of date and nothing is sent.
    if (profile_generation && *profile_generation != generation) return false;
    // Asked after every context the window sends, and mostly with nothing to confirm: what
    // it needs is looked at in place and copied only when a confirmation is due.
    const std::optional<std::string>& held_instance = coverage_connector_instance_id_;
    // The pointer refers into the chosen context, so it is used only while the lock is held and
    // before context is filled in below.
    const Json* context_identity = find_entry(context ? *context : coverage_profile_context_, "identity_generation");
    // The context must belong to the aircraft identity now held. A context made for identity 7 is
    // not confirmed once the listener is at 8, and one without an integer identity is not
    // confirmed at all.
    if (!fslabs_profile_context_valid_ || !held_instance || held_instance->empty() || !coverage_simconnect_generation_ ||
        !coverage_identity_generation_ || context_identity == nullptr || !context_identity->is_number_integer() ||
        context_identity->get<std::int64_t>() != *coverage_identity_generation_) {
      return false;
    }
    // Copied so that the rest can run unlocked; the members may change as soon as the lock is
    // released.
    instance = held_instance;
    simconnect = coverage_simconnect_generation_;
    identity = coverage_identity_generation_;
    port = port_;
    if (!context) context = coverage_profile_context_;
  }
  std::string resolved = values::text_form(find_entry(*context, "effective_profile"));
  if (resolved.empty()) resolved = "default";
  const Json* locked = find_entry(*context, "session_profile_locked");
  // One nonce serves every attempt of this call, so a late answer to the first datagram still
  // matches when it arrives during the second attempt.
  const std::string nonce = random_uuid4_hex();
  Json confirmation = Json::object();
  confirmation["schema_version"] = std::string(kConfirmationSchema);
  confirmation["connector_instance_id"] = *instance;
  confirmation["simconnect_generation"] = *simconnect;
  confirmation["aircraft_identity_generation"] = *identity;
  confirmation["profile_generation"] = generation;
  confirmation["resolved_profile"] = resolved;
  confirmation["session_profile_locked"] = locked != nullptr && pyjson::truthy(*locked);
  confirmation["command_nonce"] = nonce;
  confirmation["ack_requested"] = require_ack;
  const std::string datagram = pyjson::dumps_compact(confirmation, /*ensure_ascii=*/true);
  const platform::Ipv4Address control{"127.0.0.1", values::control_port(port)};
  if (!require_ack) return send_plain_confirmation_(datagram, control, generation);

  // An acknowledged exchange waits for its answer on a socket of its own.
  auto opened = open_control_socket_();
  if (!opened.ok()) return false;
  const std::shared_ptr<platform::UdpSocket> socket = std::move(opened).value();
  std::vector<char> reply(kAckMaxBytes);
  bool result = false;
  for (int attempt = 0; attempt < kAckAttempts; ++attempt) {
    // The previous attempt left the receive timeout on the socket. It is set back to zero before
    // control_send_lock_ is taken, so a send does not run under the longer wait.
    socket->set_timeout(0.0);
    platform::SendResult sent;
    {
      // A commit advances the generation under this lock, so nothing older than a finished
      // commit ever leaves.
      std::lock_guard send(control_send_lock_);
      {
        std::lock_guard lock(lock_);
        // The datagram was built with the old generation, so further attempts would be pointless
        // and the loop ends. Locks are taken in the order control_send_lock_, then lock_, and
        // lock_ is released before the send.
        if (fslabs_profile_generation_ != generation) break;
      }
      sent = socket->send_to(datagram, control);
    }
    if (sent.status != platform::SendStatus::sent) break;
    socket->set_timeout(kAckWaitSec);
    const platform::ReceiveResult received = socket->receive_from(reply);
    // Only silence, a foreign sender or an answer that does not match leads to another attempt
    // with the same bytes. A send failure or other receive error ends the exchange.
    if (received.status == platform::ReceiveStatus::timed_out) continue;
    if (received.status != platform::ReceiveStatus::datagram) break;
    // A datagram from elsewhere uses up this attempt: the rest of its 0.2 s is not waited out.
    if (received.sender != control) continue;
    if (values::fslabs_ack_matches(std::string_view(reply.data(), received.size), nonce)) {
      result = true;
      break;
    }
  }
  socket->close();
  return result;
}

// True means that the socket took the datagram, not that the connector read it. The shared
// confirmation_socket_ is opened, used and dropped under control_send_lock_, and kept between
// calls.
bool MSFSUdpTelemetryListener::send_plain_confirmation_(std::string_view datagram, const platform::Ipv4Address& control,
                                                        std::int64_t generation) {
  // A commit advances the generation under this lock, so nothing older than a finished
  // commit ever leaves.
  std::lock_guard send(control_send_lock_);
  {
    std::lock_guard lock(lock_);
    if (fslabs_profile_generation_ != generation) return false;
  }
  if (!confirmation_socket_) {
    auto opened = open_control_socket_();
    if (!opened.ok()) return false;
    confirmation_socket_ = std::move(opened).value();
    confirmation_socket_->set_timeout(0.0);
  }
  if (confirmation_socket_->send_to(datagram, control).status == platform::SendStatus::sent) return true;
  // A socket that failed once is not sent from again: the next confirmation opens another.
  confirmation_socket_->close();
  confirmation_socket_.reset();
  return false;
}

// Several requests made before the worker gets to them fold into one flag. The request is stored
// before the wake flag is raised, so a worker woken by it finds the request already there.
void MSFSUdpTelemetryListener::request_fslabs_disable_ack_(std::int64_t profile_generation) {
  std::unique_ptr<NamedThread> finished;
  {
    std::lock_guard lock(lock_);
    fslabs_ack_request_ = true;
    fslabs_ack_status_ = Json{{"status", "pending"}, {"profile_generation", profile_generation}};
    if (!fslabs_ack_closing_ && (!fslabs_ack_thread_ || !fslabs_ack_thread_->alive())) {
      finished = std::move(fslabs_ack_thread_);  // ended: joined below, outside the lock
      fslabs_ack_thread_ = std::make_unique<NamedThread>("msfs-fslabs-profile-ack", [this] { fslabs_ack_loop_(); });
    }
  }
  finished.reset();
  {
    // The flag keeps a wake from being lost. If the worker is busy with a pass and not waiting,
    // the next wait sees ack_wake_ set and returns at once.
    std::lock_guard wake(ack_wake_mutex_);
    ack_wake_ = true;
  }
  ack_wake_cv_.notify_all();
}

Json MSFSUdpTelemetryListener::fslabs_profile_ack_status() const {
  std::lock_guard lock(lock_);
  return fslabs_ack_status_;
}

// Runs on the worker thread until closing or until a whole wait passes with no work. An exception
// from a pass is caught here so that the thread goes on, and each kind is logged once in the life
// of that thread.
void MSFSUdpTelemetryListener::fslabs_ack_loop_() {
  std::set<std::string> failure_kinds_logged;
  while (true) {
    bool woken = false;
    {
      std::unique_lock wake(ack_wake_mutex_);
      woken = ack_wake_cv_.wait_for(wake, std::chrono::duration<double>(kAckIdleSec), [this] { return ack_wake_; });
      ack_wake_ = false;
    }
    {
      std::lock_guard lock(lock_);
      if (fslabs_ack_closing_) return;
      // A request may have been stored while its wake flag is still to come. The worker then
      // stays, skips the pass below and picks up the wake on its next turn.
      if (!woken && !fslabs_ack_request_) return;  // idle for the whole wait: the worker ends
    }
    if (!woken) continue;
    try {
      (void)fslabs_ack_pass_();
    } catch (...) {
      const std::string kind = current_exception_type_name();
      if (failure_kinds_logged.insert(kind).second) {
        emit_log_("MSFS FSLabs profile acknowledgement failed safely: " + kind + ".");
      }
    }
  }
}

// Clears the request in the same locked step that copies the generation and the context, so the
// two belong together and a request made later stands on its own. True is returned only for an
// acknowledged confirmation.
bool MSFSUdpTelemetryListener::fslabs_ack_pass_() {
  bool requested = false;
  std::int64_t generation = 0;
  Json context;
  {
    std::lock_guard lock(lock_);
    requested = fslabs_ack_request_;
    fslabs_ack_request_ = false;
    generation = fslabs_profile_generation_;
    context = coverage_profile_context_;
  }
  if (!requested) return false;
  if (fslabs_locked_context(context)) {
    std::lock_guard lock(lock_);
    // The status is written only for the generation it describes. If generation 5 was requested
    // while this pass worked on 4, its pending status must stay.
    if (fslabs_profile_generation_ == generation) {
      fslabs_ack_status_ = Json{{"status", "superseded_by_enable"}, {"profile_generation", generation}};
    }
    return false;
  }
  // Sent without lock_ held, as the wait for an answer can take several tenths of a second.
  // Passing the generation makes the call refuse if a commit came in between.
  const bool acknowledged = send_fslabs_profile_confirmation_(context, generation, true);
  bool again = false;
  {
    std::lock_guard lock(lock_);
    if (fslabs_profile_generation_ == generation) {
      fslabs_ack_status_ =
          Json{{"status", acknowledged ? "acknowledged" : "unacknowledged"}, {"profile_generation", generation}};
    } else {
      fslabs_ack_request_ = true;  // a newer context: the next pass handles it
      again = true;
    }
  }
  if (again) {
    {
      // The worker wakes itself. With the request flag alone, the loop would sit out its idle wait
      // and then go round again without a pass.
      std::lock_guard wake(ack_wake_mutex_);
      ack_wake_ = true;
    }
    ack_wake_cv_.notify_all();
  }
  return acknowledged;
}

}  // namespace flyvane_v2::core
