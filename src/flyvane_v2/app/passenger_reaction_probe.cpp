/*
 * Exercises passenger reactions end to end without a flight: it loads and scales the clips, drives
 * the landing gate with made-up landings, plays each clip, and reduces the outcome to a JSON
 * report and an exit status. The report is written before the status is worked out, so a wrong
 * classification or a short clip still leaves its evidence behind. Errors from the file, parsing
 * and scaling helpers go through fail and leave as StartupError, which skips the remaining steps.
 */
#include "flyvane_v2/app/passenger_reaction_probe.hpp"

#include <chrono>
#include <thread>

#include "flyvane_v2/app/startup_trace.hpp"
#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/reactions/passenger_reactions.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/platform/audio_output.hpp"
#include "flyvane_v2/platform/audio_wav.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::app {

namespace {

constexpr double kStartWaitSec = 3.0;
constexpr double kPlayOutMarginSec = 0.25;
constexpr std::uint64_t kMinimumClipBytes = 1000;
constexpr std::string_view kKinds[] = {core::POSITIVE, core::NEGATIVE};

[[noreturn]] void fail(const Error& error) { throw StartupError(error.kind_name, error.message); }

std::string read_clip_or_fail(const std::filesystem::path& path) {
  std::string bytes;
  if (auto error = platform::read_clip_file(path, bytes)) fail(*error);
  return bytes;
}

// The synthetic runtime: no accepted-touchdown clock, so each attempt is timed from when
// the gate first sees it.
struct SyntheticLanding {
  Json authority = Json::object();
  core::ReactionRuntimeView view;
  SyntheticLanding() {
    authority["fresh"] = true;
    view.session_active = true;
    view.current_session_id = "synthetic-package-probe";
    view.touchdown_ts = 100.0;
    view.latest_sample.emplace();
    view.latest_sample->ts = 107.0;
    view.detected_phase = "rollout";
    view.touchdown_ground_state = true;
    view.touchdown_fpm = -180.0;
    view.touchdown_g = 1.15;
    view.touchdown_fpm_confidence = "high";
    view.touchdown_g_confidence = "high";
    view.touchdown_g_field_authority = &authority;
    view.final_landing_continuity_snapshot = [] {
      Json state = Json::object();
      state["state"] = "verified";
      return std::optional<Json>(std::move(state));
    };
  }
  // A copied view would still point at the source's authority, so copying is barred; declaring
  // this also means no move constructor is generated.
  SyntheticLanding(const SyntheticLanding&) = delete;
};

struct Classifications {
  std::string first;
  std::string duplicate;
  std::string second;
};

// The gate reads its clock through a reference to now, so assigning now moves time on without
// waiting. The first observe of each landing only lets the gate see it, and that answer is
// dropped. Landing one is seen at 0 and judged at 10, its sample going from 7 to 10 seconds after
// touchdown; landing two is seen at 10 and judged at 20 with the same offsets. The caller expects
// positive, then not-evaluated for the immediate repeat, then negative.
Classifications classify_synthetic_landings() {
  double now = 0.0;
  core::LandingReactionGate gate([&now] { return now; });
  SyntheticLanding landing;
  auto observe = [&] { return std::string(gate.observe(landing.view, "levelup", true)); };
  Classifications out;
  (void)observe();
  now = 10.0;
  landing.view.latest_sample->ts = 110.0;
  out.first = observe();
  out.duplicate = observe();
  // A new touchdown time comes with harder figures, -545.4 fpm and 1.522 g against -180 and 1.15.
  // The gate is the same object, so this also covers a second landing after one already answered.
  landing.view.touchdown_ts = 200.0;
  landing.view.latest_sample->ts = 207.0;
  landing.view.touchdown_fpm = -545.4;
  landing.view.touchdown_g = 1.522;
  (void)observe();
  now = 20.0;
  landing.view.latest_sample->ts = 210.0;
  out.second = observe();
  return out;
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json settings_defaults() {
  const std::optional<std::string> dir = platform::Env::get("FLYVANE_V2_CONFIG_DIR");
  // A null in the report means no settings folder was named; a read or parse error ends the probe
  // instead.
  if (!dir || dir->empty()) return nullptr;
  Result<std::string> text = atomic_file::read_file_safe(std::filesystem::path(*dir) / "launcher_settings.json");
  if (!text.ok()) fail(text.error());
  pyjson::ParseResult stored = pyjson::parse(*text);
  if (!stored.ok()) fail(stored.error());
  const core::LauncherSettings settings = core::LauncherSettings{}.overlay_persisted(*stored).normalized();
  const bool object = stored->is_object();
  Json out = Json::object();
  out["enabled"] = settings.passenger_reactions_enabled;
  // The object test comes first, so a stored array or scalar counts as having neither field and is
  // not searched for keys.
  out["legacy_fields_absent"] =
      !object || (!stored->contains("passenger_reactions_enabled") && !stored->contains("passenger_reactions_volume"));
  out["volume_percent"] = settings.passenger_reactions_volume;
  return out;
}

}  // namespace

int run_packaged_probe(const std::filesystem::path& output_dir, const PassengerReactionProbeOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(output_dir, ec);
  if (ec) fail(os_error(ec.value(), output_dir.string()));

  const std::filesystem::path assets = options.assets.empty() ? core::passenger_reaction_assets_dir() : options.assets;
  Json asset_report = Json::object();
  bool assets_large_enough = true;
  for (const std::string_view kind : kKinds) {
    const std::filesystem::path clip = core::reaction_clip_path(assets, kind);
    const std::string bytes = read_clip_or_fail(clip);
    // Only the error matters here and the scaled bytes are dropped. The 35 matches the volume
    // passed to play below, so a clip that cannot be scaled fails before any sound is made.
    if (Result<std::string> scaled = core::scaled_wav(clip, 35); !scaled.ok()) fail(scaled.error());
    Json entry = Json::object();
    entry["bytes"] = static_cast<std::int64_t>(bytes.size());
    entry["sha256"] = core::sha256_hex(bytes);
    asset_report[std::string(kind)] = std::move(entry);
    // Strictly greater, so 1000 bytes fails and 1001 passes. One short clip settles the exit
    // status, but the run still goes on to the report.
    assets_large_enough = assets_large_enough && bytes.size() > kMinimumClipBytes;
  }

  const Classifications classified = classify_synthetic_landings();

  const std::shared_ptr<platform::AudioOutput> output =
      options.output ? options.output : platform::make_alsa_audio_output();
  const std::optional<std::int64_t> device_count = output->output_device_count();

  const auto sleep = options.sleep ? options.sleep : [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  Json playback = Json::object();
  bool all_accepted = true;
  {
    core::WindowsReactionPlayer player(output, assets);
    for (const std::string_view kind : kKinds) {
      const bool queued = player.play(kind, 35);
      const bool started = player.wait_started(kStartWaitSec);
      const bool accepted = started && !player.last_error();
      Result<platform::WavClip> clip = platform::parse_wav(read_clip_or_fail(core::reaction_clip_path(assets, kind)));
      if (!clip.ok()) fail(clip.error());
      const double duration = static_cast<double>(clip->frame_count()) / static_cast<double>(clip->frame_rate);
      // Waits out the clip before its events are drained and the next one is queued: 44100 frames
      // at 22050 per second last 2.0 s, giving a 2.25 s pause. A clip that was not accepted is not
      // waited for.
      if (accepted) sleep(duration + kPlayOutMarginSec);
      Json events = Json::array();
      for (Json& event : player.drain_events()) events.push_back(std::move(event));
      Json entry = Json::object();
      entry["audibility"] = "UNVERIFIED";
      entry["clip_duration_seconds"] = duration;
      entry["error"] = optional_text(player.last_error());
      entry["events"] = std::move(events);
      entry["native_api_accepted"] = accepted;
      entry["queued"] = queued;
      playback[std::string(kind)] = std::move(entry);
      all_accepted = all_accepted && accepted;
    }
    player.stop("probe_complete");

    Json report = Json::object();
    report["assets"] = std::move(asset_report);
    report["audio_error"] = optional_text(player.last_error());
    report["classification"] = classified.first;
    report["content_audition"] = "NOT_VERIFIED";
    report["duplicate"] = classified.duplicate;
    // This field and playback_queued cover the positive clip alone, and both must be read before
    // playback is moved into the report.
    report["native_playback_call_succeeded"] = playback[std::string(core::POSITIVE)]["native_api_accepted"];
    report["negative_classification"] = classified.second;
    report["playback_queued"] = playback[std::string(core::POSITIVE)]["queued"];
    report["playback"] = std::move(playback);
    report["schema"] = PASSENGER_REACTION_PROBE_SCHEMA;
    report["settings_defaults"] = settings_defaults();
    report["synthetic_event"] = true;
    report["windows_audio_device_count"] = device_count ? Json(*device_count) : Json(nullptr);

    pyjson::DumpsOptions dump;
    dump.indent = 2;
    dump.sort_keys = true;
    const std::string text = pyjson::dumps(report, dump) + "\n";
    if (auto error = atomic_file::write_file_atomic(output_dir / PASSENGER_REACTION_PROBE_FILE, text,
                                                     atomic_file::WriteOptions{.mode = 0644, .fsync_directory = false})) {
      fail(*error);
    }
  }

  const bool classified_right = classified.first == core::POSITIVE && classified.second == core::NEGATIVE &&
                                classified.duplicate == core::NOT_EVALUATED;
  if (!classified_right || !assets_large_enough) return 1;
  // A known count of zero passes whatever playback did, since classifications and clip sizes are
  // already settled. An unknown count falls through, and then both clips must have been accepted.
  if (device_count && *device_count == 0) return 0;
  return all_accepted ? 0 : 1;
}

}  // namespace flyvane_v2::app
