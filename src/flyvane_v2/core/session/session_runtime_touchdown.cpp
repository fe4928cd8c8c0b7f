// Touchdown detection: the ground decision per sample, the touchdown rate and g selection,
// bounces before and after the accepted touchdown, go-arounds, the landing attempt records
// and the liftoff evidence.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/sample_field_freshness.hpp"

namespace flyvane_v2::core {
namespace {

constexpr std::array<std::string_view, 13> kVerticalGAuthorityKeys{
    "source",
    "source_mode",
    "validity_status",
    "confidence",
    "fresh",
    "reason",
    "last_observed_at",
    "source_generation",
    "current_source_generation",
    "aircraft_identity_generation",
    "current_aircraft_identity_generation",
    "profile_generation",
    "current_profile_generation"};
constexpr std::array<std::string_view, 6> kRawCandidateKeys{"source",         "raw_value", "raw_value_class",
                                                            "validity_status", "reason",    "suppressed_by"};

std::optional<double> finite_value(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? value : std::nullopt;
}

bool rate_plausible(double vs) {
  return std::isfinite(vs) && vs <= 0.0 && std::fabs(vs) <= SessionTelemetryRuntimeState::TOUCHDOWN_RATE_PLAUSIBLE_MAX_ABS_FPM;
}

std::optional<double> sanitize_touchdown_g(const std::optional<double>& raw) {
  if (!raw || !(*raw > 0.0) || *raw > 10.0) return std::nullopt;
  return raw;
}

std::optional<Json> vertical_g_field_authority(const TelemetrySample& sample) {
  SampleFieldFreshness freshness(sample);
  const Json* found = freshness.find("vertical_g");
  const Json& canonical = found != nullptr ? *found : json_null();
  if (!canonical.is_object()) return std::nullopt;
  Json out = Json::object();
  for (const std::string_view key : kVerticalGAuthorityKeys) out[std::string(key)] = member_or_null(canonical, key);
  const Json* candidate_found = freshness.find("xplane_data_group_4_normal_g_candidate");
  const Json& candidate = candidate_found != nullptr ? *candidate_found : json_null();
  if (candidate.is_object()) {
    Json raw = Json::object();
    for (const std::string_view key : kRawCandidateKeys) raw[std::string(key)] = member_or_null(candidate, key);
    out["raw_data_candidate"] = std::move(raw);
  }
  return out;
}

bool airborne_context_ok(double speed, std::optional<double> agl, const std::optional<double>& vs) {
  if (agl && *agl >= 15.0) return true;
  return speed >= 35.0 && vs && *vs <= -100.0;
}

bool ground_source_is_hard(std::string_view source) {
  std::string buffer;
  const std::string_view normalised = text::lower_trimmed_view(source, buffer);
  return std::ranges::find(SessionTelemetryRuntimeState::TOUCHDOWN_HARD_GROUND_SOURCES, normalised) !=
         SessionTelemetryRuntimeState::TOUCHDOWN_HARD_GROUND_SOURCES.end();
}

std::int64_t dwell_ms(double gap_sec) { return pyfloat::round_to_int(gap_sec * 1000.0).value_or(0); }

// An integer read from a number (truncated toward zero) or integer text.
std::optional<std::int64_t> sequence_of(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::fabs(number) > 9.0e18) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_string()) return pyfloat::parse_int_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::int64_t> packet_sequence_or_none(std::int64_t count) {
  return count > 0 ? std::optional<std::int64_t>(count) : std::nullopt;
}

}  // namespace

// ---- rate and g ----

void SessionTelemetryRuntimeState::record_touchdown_rate_sample(const TelemetrySample& sample,
                                                                std::optional<double> agl,
                                                                std::optional<bool> ground_state) {
  const std::optional<double> vs = finite_value(sample.vs_fpm);
  if (!vs || !std::isfinite(sample.ts)) return;
  if (!touchdown_rate_buffer_) touchdown_rate_buffer_.emplace();
  auto& buffer = *touchdown_rate_buffer_;
  if (!buffer.empty() && sample.ts < buffer.back().ts) touchdown_rate_buffer_ordered_ = false;
  // An entry's own clock reading while it is taken; the polled sample's, from its entry in the feed.
  const std::optional<double> clock =
      finite_value(rate_feed_packet_sequence_ ? rate_feed_entry_clock_ts_ : rate_feed_polled_clock_ts_);
  const std::optional<double> source = finite_value(sample.source_ts);
  const double carried = clock && source ? std::max(0.0, *source - *clock) : 0.0;
  buffer.push_back({sample.ts, *vs, agl, finite_value(sample.alt_msl_ft), ground_state,
                    sanitize_touchdown_g(sample.vertical_g), sample.on_ground == true || sample.wow == true,
                    finite_value(rate_feed_touchdown_velocity_fps_), finite_value(sample.alt_agl_ft), carried});
  const double cutoff = sample.ts - TOUCHDOWN_RATE_BUFFER_SEC;
  if (touchdown_rate_buffer_ordered_) {
    // In time order the expired entries are the oldest: taken from the front, the rest stays.
    while (buffer.front().ts < cutoff) buffer.pop_front();
  } else {
    std::erase_if(buffer, [cutoff](const RateSample& entry) { return entry.ts < cutoff; });
    touchdown_rate_buffer_ordered_ = std::ranges::is_sorted(buffer, {}, &RateSample::ts);
  }
  if (buffer.size() > TOUCHDOWN_RATE_BUFFER_MAX_ENTRIES) {
    buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(TOUCHDOWN_RATE_BUFFER_MAX_ENTRIES));
  }
  if (*vs < 0.0 && (!agl || *agl <= TOUCHDOWN_RATE_DIAGNOSTIC_AGL_MAX_FT) &&
      (!touchdown_.flare_sink_peak_fpm || *touchdown_.flare_sink_peak_fpm > *vs)) {
    touchdown_.flare_sink_peak_fpm = *vs;
  }
}

std::optional<double> SessionTelemetryRuntimeState::resolve_touchdown_fpm_legacy(const TelemetrySample& sample) const {
  if (touchdown_last_airborne_vs_fpm_ && *touchdown_last_airborne_vs_fpm_ <= 0.0) return touchdown_last_airborne_vs_fpm_;
  if (sample.vs_fpm && *sample.vs_fpm <= 0.0) return sample.vs_fpm;
  return std::nullopt;
}

bool SessionTelemetryRuntimeState::touchdown_contact_unseen(const TelemetrySample& sample) const {
  if (!(sample.gs_kts || sample.ias_kts) || speed_kts(sample) > POST_LANDING_TAXI_ENTRY_MAX_SPEED_KTS) return false;
  if (!touchdown_rate_buffer_) return true;
  return std::ranges::none_of(*touchdown_rate_buffer_, [t = sample.ts](const RateSample& entry) {
    return entry.ground_state == false && entry.ts < t - 0.001;
  });
}

std::optional<double> SessionTelemetryRuntimeState::resolve_touchdown_fpm(const TelemetrySample& sample) {
  const std::string simulator = text::to_lower(text::strip(sample.sim));
  const bool xplane = simulator.starts_with("xplane") || simulator.starts_with("x-plane");
  const bool msfs = !xplane && simulator.starts_with("msfs");
  if (!xplane && !msfs) {
    touchdown_.touchdown_fpm_source.reset();
    touchdown_.touchdown_fpm_confidence.reset();
    return resolve_touchdown_fpm_legacy(sample);
  }
  const double t = sample.ts;
  if (touchdown_unsettled_) touchdown_unsettled_->fpm = false;
  // A sample of the aircraft at taxi speed reads the level ground's 0 fpm, and the last
  // airborne one, long before, the approach's sink: neither is this contact's rate.
  if (touchdown_contact_unseen(sample)) {
    touchdown_.touchdown_fpm_confidence = "limited";
    touchdown_.touchdown_fpm_source = "legacy_airborne_fallback";
    return std::nullopt;
  }
  // The samples around the contact give its rate; the sample that detected it, taken after
  // the gear began to absorb the sink, only where they cannot.
  if (const std::optional<ContactBracket> bracket = touchdown_contact_bracket(t)) {
    if (const std::optional<double> latched = msfs ? latched_contact_fpm(*bracket, t) : std::nullopt) {
      touchdown_.touchdown_fpm_source = "simulator_touchdown_velocity";
      touchdown_.touchdown_fpm_confidence = "high";
      if (!touchdown_.flare_sink_peak_fpm || *touchdown_.flare_sink_peak_fpm > *latched)
        touchdown_.flare_sink_peak_fpm = latched;
      return latched;
    }
    if (const std::optional<ContactRate> estimate = contact_rate_estimate(*bracket)) {
      touchdown_.touchdown_fpm_source = std::string(estimate->source);
      touchdown_.touchdown_fpm_confidence = bracket->bounded() && estimate->trend_held ? "high" : "limited";
      if (estimate->trend_held) await_ground_reading(*bracket, &UnsettledContact::fpm);
      if (!touchdown_.flare_sink_peak_fpm || *touchdown_.flare_sink_peak_fpm > estimate->fpm)
        touchdown_.flare_sink_peak_fpm = estimate->fpm;
      return estimate->fpm;
    }
  }
  struct Candidate {
    const RateSample* entry;
    std::string_view source;
  };
  struct Selected {
    double fpm;
    std::string_view source;
    double ts;
  };
  std::optional<Selected> selected;
  std::vector<Candidate> candidates;
  const std::deque<RateSample> empty;
  const std::deque<RateSample>& buffer = touchdown_rate_buffer_ ? *touchdown_rate_buffer_ : empty;
  if (xplane) {
    for (const RateSample& entry : buffer) {
      if (!entry.agl_ft || *entry.agl_ft > TOUCHDOWN_RATE_LOW_AGL_MAX_FT || !rate_plausible(entry.vs_fpm)) continue;
      candidates.push_back({&entry, std::fabs(entry.ts - t) < 0.001 ? "touchdown_contact_sample" : "low_agl_buffer"});
    }
    std::ranges::stable_sort(candidates, [t](const Candidate& a, const Candidate& b) {
      const double da = std::fabs(a.entry->ts - t);
      const double db = std::fabs(b.entry->ts - t);
      if (da != db) return da < db;
      const bool ga = a.entry->ground_state == true;
      const bool gb = b.entry->ground_state == true;
      if (ga != gb) return ga;
      return *a.entry->agl_ft < *b.entry->agl_ft;
    });
  } else if (sample.on_ground == true || sample.wow == true) {
    const std::optional<double> own = finite_value(sample.vs_fpm);
    if (own && rate_plausible(*own)) {
      selected = Selected{*own, "touchdown_contact_sample", t};
    } else {
      for (const RateSample& entry : buffer) {
        if (!rate_plausible(entry.vs_fpm)) continue;
        const bool contact = entry.ground_state == true && std::fabs(entry.ts - t) < 0.001;
        candidates.push_back({&entry, contact ? "touchdown_contact_sample" : "near_touchdown_rate_buffer"});
      }
      std::ranges::stable_sort(candidates, [t](const Candidate& a, const Candidate& b) {
        const bool ga = a.entry->ground_state == true;
        const bool gb = b.entry->ground_state == true;
        if (ga != gb) return ga;
        return std::fabs(a.entry->ts - t) < std::fabs(b.entry->ts - t);
      });
    }
  }
  if (!selected && !candidates.empty()) {
    selected = Selected{candidates.front().entry->vs_fpm, candidates.front().source, candidates.front().entry->ts};
  }
  if (selected) {
    // No airborne entry before the touchdown to bound the contact (lost samples, a gap past
    // the buffer's span): the entry chosen may come after the gear absorbed the sink.
    touchdown_.touchdown_fpm_confidence = "limited";
    touchdown_.touchdown_fpm_source = std::string(selected->source);
    return selected->fpm;
  }
  touchdown_.touchdown_fpm_confidence = "limited";
  touchdown_.touchdown_fpm_source = "legacy_airborne_fallback";
  return resolve_touchdown_fpm_legacy(sample);
}

std::optional<double> SessionTelemetryRuntimeState::latched_contact_fpm(const ContactBracket& bracket,
                                                                       double touchdown_ts) const {
  // MSFS latches its vertical speed at each touchdown and holds it until the next: a value
  // that changed after the last airborne entry is this contact's, measured by the simulator
  // itself. Entries read from the polled samples carry none, so the nearest ones that do
  // are compared; a value held over, or one that fell to zero (a reset), tells of no contact.
  const RateSample* before = nullptr;
  const RateSample* changed = nullptr;
  for (const RateSample& entry : *touchdown_rate_buffer_) {
    if (entry.latched_touchdown_fps && entry.ts <= bracket.airborne->ts && (!before || entry.ts > before->ts)) {
      before = &entry;
    }
  }
  if (before == nullptr) return std::nullopt;
  for (const RateSample& entry : *touchdown_rate_buffer_) {
    if (entry.latched_touchdown_fps && entry.ts > bracket.airborne->ts && entry.ts < touchdown_ts + 0.001 &&
        *entry.latched_touchdown_fps != *before->latched_touchdown_fps && (!changed || entry.ts < changed->ts)) {
      changed = &entry;
    }
  }
  if (changed == nullptr || *changed->latched_touchdown_fps == 0.0) return std::nullopt;
  // Feet per second, sent as a sink or as a downward speed: a sink in feet per minute.
  const double fpm = -std::fabs(*changed->latched_touchdown_fps) * 60.0;
  return rate_plausible(fpm) ? std::optional<double>(fpm) : std::nullopt;
}

// The first entry after `entry`, up to `until_ts`, on a later clock reading than the one the
// time of `entry` was carried from; none where that time is the clock's own or no later
// reading came.
const SessionTelemetryRuntimeState::RateSample* SessionTelemetryRuntimeState::next_clock_reading(
    const std::deque<RateSample>& buffer, const RateSample& entry, double until_ts) {
  if (!(entry.time_carried_sec > 0.0)) return nullptr;
  const double reading = entry.ts - entry.time_carried_sec;
  const RateSample* out = nullptr;
  bool past = false;  // entries held at its instant after it in the buffer came after it
  for (const RateSample& later : buffer) {
    if (&later == &entry) {
      past = true;
      continue;
    }
    if (!(later.ts > entry.ts || (past && later.ts == entry.ts)) || later.ts > until_ts) continue;
    const double next = later.ts - later.time_carried_sec;
    // One reading carried on by several entries differs by rounding: the first brought it.
    if (next > reading + 1e-6 && (out == nullptr || next < out->ts - out->time_carried_sec - 1e-6)) out = &later;
  }
  return out;
}

// The latest simulator time the values of `entry`, an airborne entry up to `last`, can be
// from, on the clock reading `last` counts from. A time carried from the clock's last reading
// on the receive's pace does not tell it (a receive that load delays moves it back or on); the
// values came before the clock's next reading, though, and, where none came before `last`,
// they are no newer than those of `last`.
double SessionTelemetryRuntimeState::latest_values_ts(const std::deque<RateSample>& buffer, const RateSample& entry,
                                                      const RateSample& last) {
  if (!(entry.time_carried_sec > 0.0)) return entry.ts;
  const double last_reading = last.ts - last.time_carried_sec;
  const RateSample* next = next_clock_reading(buffer, entry, last.ts);
  return next != nullptr ? std::min(next->ts - next->time_carried_sec, last_reading) : last_reading;
}

// The latest simulator time the values of `ground`, the first entry on the ground, can be
// from: its own where the clock timed it; otherwise the clock's first reading after the one its
// time was carried from. The values came before that reading, which X-Plane sends last in a
// frame; it may come on a later entry, or on one of this intake's feed not yet taken. None where
// no later reading has come.
std::optional<double> SessionTelemetryRuntimeState::ground_values_latest_ts(const std::deque<RateSample>& buffer,
                                                                            const RateSample& ground,
                                                                            double touchdown_ts) const {
  if (!(ground.time_carried_sec > 0.0)) return ground.ts;
  if (const RateSample* next = next_clock_reading(buffer, ground, touchdown_ts + 0.001)) {
    return next->ts - next->time_carried_sec;
  }
  return rate_feed_reading_after(ground.ts - ground.time_carried_sec);
}

namespace {

constexpr double kContactBracketLimitSec = SessionTelemetryRuntimeState::TOUCHDOWN_CONTACT_BRACKET_MAX_SEC + 1e-6;

// Where the readings vouch for the frames, the receive's pace that carried the entries' times
// (a burst reads a frame's datagrams early, a stall late) says nothing more; heights that lost
// more than those times allowed are doubtful only if they place the contact past the ground
// frame (none: the readings do not tell).
std::optional<bool> bounded_on_readings(double airborne_frame_ts, double contact_ts, double ground_frame_ts,
                                        bool times_doubtful) {
  if (times_doubtful && contact_ts > ground_frame_ts + 1e-6) return std::nullopt;
  return contact_ts - airborne_frame_ts <= kContactBracketLimitSec &&
         ground_frame_ts - contact_ts <= kContactBracketLimitSec;
}

}  // namespace

bool SessionTelemetryRuntimeState::ContactBracket::bounded() const {
  constexpr double limit = kContactBracketLimitSec;
  if (airborne_frame_ts && contact_on_clock_ts && ground_frame_ts) {
    if (const std::optional<bool> on_readings =
            bounded_on_readings(*airborne_frame_ts, *contact_on_clock_ts, *ground_frame_ts, times_doubtful)) {
      return *on_readings;
    }
  }
  if (times_doubtful) return false;
  // The airborne values are no older than the clock reading their time was carried from (at
  // 16 times real time, 10 ms of a late receive carries it 0.16 s on): the contact lies at
  // most that much further from them.
  const double airborne_ts = airborne->ts - airborne->time_carried_sec;
  if (ground_frame_ts && !placed) return *ground_frame_ts - airborne_ts <= limit;
  if (!placed) return ground->ts - airborne_ts <= limit;
  // Placed from heights whose time was carried, the contact may lie as late as their latest
  // moment allows; only that far from the airborne clock reading is it bounded.
  return std::max(contact_ts, contact_latest_ts) - airborne_ts <= limit && ground->ts - contact_ts <= limit;
}

std::optional<SessionTelemetryRuntimeState::ContactBracket> SessionTelemetryRuntimeState::touchdown_contact_bracket(
    double touchdown_ts) const {
  if (!touchdown_rate_buffer_ || !std::isfinite(touchdown_ts)) return std::nullopt;
  const std::deque<RateSample>& buffer = *touchdown_rate_buffer_;
  ContactBracket out;
  // The listener holds the datagrams of a burst read after a stall at one instant, carried on
  // from the clock's last reading; the buffer keeps the order they came in. Those held at the
  // touchdown's own instant before the ground entry it was taken on were still in the air.
  std::size_t contact_at = buffer.size();
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (buffer[i].ground_state == true && std::fabs(buffer[i].ts - touchdown_ts) < 0.001) {
      contact_at = i;
      break;
    }
  }
  std::size_t airborne_at = 0;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    const RateSample& entry = buffer[i];
    const bool held_before_contact =
        i < contact_at && entry.time_carried_sec > 0.0 && std::fabs(entry.ts - touchdown_ts) < 0.001;
    if (entry.ground_state == false && (entry.ts < touchdown_ts - 0.001 || held_before_contact) &&
        (!out.airborne || entry.ts > out.airborne->ts || (held_before_contact && entry.ts == out.airborne->ts))) {
      out.airborne = &entry;
      airborne_at = i;
      out.airborne_held_with_contact = held_before_contact;
    }
  }
  if (out.airborne == nullptr) return std::nullopt;
  // The first entry on the ground after it: the contact, however many samples the ground
  // decision took to confirm it.
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    const RateSample& entry = buffer[i];
    const bool after_airborne = entry.ts > out.airborne->ts || (entry.ts == out.airborne->ts && i > airborne_at);
    if (entry.ground_state == true && after_airborne && entry.ts < touchdown_ts + 0.001 &&
        (!out.ground || entry.ts < out.ground->ts)) {
      out.ground = &entry;
    }
  }
  if (out.ground == nullptr) return std::nullopt;
  // A ground decision taken from a low height alone may come before the wheels touch: where
  // the simulator's own flags said so later, the contact is there, and what came before it
  // was still in the air.
  if (!out.ground->hard_ground) {
    const RateSample* hard = nullptr;
    for (const RateSample& entry : buffer) {
      if (entry.hard_ground && entry.ground_state == true && entry.ts > out.ground->ts &&
          entry.ts < touchdown_ts + 0.001 && (!hard || entry.ts < hard->ts)) {
        hard = &entry;
      }
    }
    if (hard != nullptr) {
      for (const RateSample& entry : buffer) {
        if (entry.ts > out.airborne->ts && entry.ts < hard->ts && !entry.hard_ground) out.airborne = &entry;
      }
      out.ground = hard;
    }
  }
  // A value repeated unchanged on the entries that other datagrams or slower values (a height,
  // a flag) brought is as old as the first entry that carried it: the trend, the carry to the
  // contact and the height lost take it at that time, not at the repeats'.
  const double t0 = out.airborne->ts;
  const RateSample& last = *out.airborne;
  const auto first_carrying = [&](const auto& same) {
    const RateSample* since = out.airborne;
    for (const RateSample& entry : buffer) {
      if (entry.ts > t0 || &entry == out.airborne || (entry.ts == t0 && !(entry.time_carried_sec > 0.0))) break;
      if (entry.ts < t0 - TOUCHDOWN_CONTACT_TREND_SEC) continue;
      if (!same(entry) || (entry.hard_ground && entry.ground_state == true)) {
        since = out.airborne;
      } else if (since == out.airborne) {
        since = &entry;
      }
    }
    return since;
  };
  const RateSample& airborne_vs = *first_carrying([&](const RateSample& entry) { return entry.vs_fpm == last.vs_fpm; });
  // When an entry's values came, on the clock's readings, where its time was carried from the
  // reading before on the receive's pace: X-Plane sends the clock last in each frame, so they
  // are the frame's of the next reading. Unless a frame came between whose reading is lost (a
  // datagram timed no later than the one before it adds no entry): the clock's own entry then
  // holds other values, or, where that entry is lost too, more than one speed came between
  // the two readings. Then nothing vouches for when.
  const auto frame_ts = [&](const RateSample& entry) -> std::optional<double> {
    if (!(entry.time_carried_sec > 0.0)) return entry.ts;
    const RateSample* next = next_clock_reading(buffer, entry, touchdown_ts + 0.001);
    if (next == nullptr) return std::nullopt;
    const bool other_values = next->vs_fpm != entry.vs_fpm ||
                              next->height_above_ground_ft != entry.height_above_ground_ft ||
                              next->alt_msl_ft != entry.alt_msl_ft || next->agl_ft != entry.agl_ft;
    if (other_values && !(next->time_carried_sec > 0.0)) return std::nullopt;
    if (other_values) {
      const double reading = entry.ts - entry.time_carried_sec;
      int speeds = 0;
      const RateSample* previous = nullptr;
      for (const RateSample& between : buffer) {
        if (&between == next || between.ts > next->ts) break;
        if (previous != nullptr && between.time_carried_sec > 0.0 &&
            std::fabs(between.ts - between.time_carried_sec - reading) < 1e-6 && between.vs_fpm != previous->vs_fpm) {
          ++speeds;
        }
        previous = &between;
      }
      if (speeds > 1) return std::nullopt;
    }
    return next->ts - next->time_carried_sec;
  };
  const double airborne_vs_ts = frame_ts(airborne_vs).value_or(airborne_vs.ts);
  // Where the height lost between the two is known, the sink along the trend places the
  // contact; otherwise it may lie anywhere between them. Altitude and the simulator's height
  // above the ground before the radio altimeter, which may read zero (or below) before the
  // wheels touch. X-Plane's height above the ground is of the aircraft's centre, which stands
  // off the ground on its wheels: only the difference counts, and it keeps falling where the
  // radio altimeter already reads zero. A radio altimeter clamped at zero (or below it with
  // the gear down) before the wheels touch tells nothing of where between the two the contact
  // lies.
  std::optional<double> RateSample::*height = nullptr;
  if (out.airborne->alt_msl_ft && out.ground->alt_msl_ft) {
    height = &RateSample::alt_msl_ft;
  } else if (out.airborne->height_above_ground_ft && out.ground->height_above_ground_ft) {
    height = &RateSample::height_above_ground_ft;
  } else if (out.airborne->agl_ft && out.ground->agl_ft && *out.airborne->agl_ft > 0.0) {
    height = &RateSample::agl_ft;
  }
  const std::optional<double> drop =
      height != nullptr ? std::optional<double>(*(out.airborne->*height) - *(out.ground->*height)) : std::nullopt;
  // Only the height that places the contact tells when the airborne one came: another that
  // changed meanwhile (a radio altimeter that came back) is no newer reading of it.
  const RateSample& heights =
      height != nullptr ? *first_carrying([&](const RateSample& entry) { return entry.*height == last.*height; })
                        : *out.airborne;
  const double heights_ts = heights.ts;
  // The trend of the vertical speed over the second before the last airborne one came (least
  // squares): in a flare the sink changes smoothly, so it carries the last airborne entry to
  // the contact. Counted from when that speed came, not from the entries that repeated it, so
  // that a late one (a datagram timed on a late receive) does not push the speed before it out.
  // Each speed counts when its frame came: a receive that read the datagrams in bursts times
  // them up to a frame early or late, which a trend over two or three of them multiplies. A
  // speed whose frame no reading vouches for is no point of it; where fewer than two are
  // vouched for (a listener far behind, whose readings are lost), the times carried on the
  // receive's pace are all there is, late by as much on each.
  struct Trend {
    double n = 0.0, sum_t = 0.0, sum_v = 0.0, sum_tt = 0.0, sum_tv = 0.0;
    void add(double dt, double vs) {
      n += 1.0;
      sum_t += dt;
      sum_v += vs;
      sum_tt += dt * dt;
      sum_tv += dt * vs;
    }
    [[nodiscard]] bool formed() const { return n >= 2.0 && n * sum_tt - sum_t * sum_t > 1e-9; }
    [[nodiscard]] double fpm_per_sec() const {
      return formed() ? (n * sum_tv - sum_t * sum_v) / (n * sum_tt - sum_t * sum_t) : 0.0;
    }
  };
  Trend on_clock, on_receive;
  std::optional<double> previous_vs;
  bool past_airborne = false;
  for (const RateSample& entry : buffer) {
    const bool held_after_airborne = past_airborne && entry.ts == t0;
    past_airborne = past_airborne || &entry == out.airborne;
    if ((entry.hard_ground && entry.ground_state == true) || entry.ts > t0 || held_after_airborne) continue;
    // A speed that came before the second and is repeated in it came then, not at the repeat.
    const bool repeat = previous_vs && *previous_vs == entry.vs_fpm;
    previous_vs = entry.vs_fpm;
    if (repeat) continue;
    if (!(entry.ts < airborne_vs.ts - TOUCHDOWN_CONTACT_TREND_SEC)) on_receive.add(entry.ts - t0, entry.vs_fpm);
    const std::optional<double> at = frame_ts(entry);
    if (at && !(*at < airborne_vs_ts - TOUCHDOWN_CONTACT_TREND_SEC)) on_clock.add(*at - t0, entry.vs_fpm);
  }
  const bool trend_on_clock = on_clock.n >= 2.0;
  out.trend_fpm_per_sec = trend_on_clock ? on_clock.fpm_per_sec() : on_receive.fpm_per_sec();
  out.trend_formed = trend_on_clock ? on_clock.formed() : on_receive.formed();
  const double span = out.ground->ts - out.airborne->ts;
  const double sink_fps = -out.airborne->vs_fpm / 60.0;
  // X-Plane spreads a frame over several datagrams, each its own sample timed on arrival: the
  // height lost is counted from the frame that brought the airborne heights, so that a late
  // repeat of them moves the contact no later.
  const double placed_span = out.ground->ts - heights_ts;
  std::optional<double> after;  // seconds from the airborne heights to the contact
  if (drop && *drop >= 0.0 && sink_fps > 0.01) {
    // The height lost by tau: sink_fps * tau - (trend / 60) * tau^2 / 2 = drop; the first root.
    const double half_a = -out.trend_fpm_per_sec / 120.0;
    const double disc = sink_fps * sink_fps + 4.0 * half_a * *drop;
    if (std::fabs(half_a) < 1e-9) {
      after = *drop / sink_fps;
    } else if (disc >= 0.0) {
      after = 2.0 * *drop / (sink_fps + std::sqrt(disc));  // the stable form of the smaller root
    } else {
      after = *drop / sink_fps;  // the trend levels off before that height is lost: the sink alone
    }
  }
  // Heights that lose far more than the sink could between the two entries come from
  // different references (a radio altimeter on one, a height above the gear on the other):
  // they place nothing.
  bool beyond_ground_entry = false;
  if (after && *after > std::max(2.0 * placed_span, placed_span + 0.05)) {
    // Or the entries' times, where they were carried from the clock's last reading, are
    // what is wrong: the two may lie further apart than they say. Then one reference on both
    // (the altitude, or the simulator's own height above the ground) still places the
    // contact, later than the ground entry's time says; the radio altimeter may be another
    // height on each.
    out.times_doubtful = out.airborne->time_carried_sec > 0.0 || out.ground->time_carried_sec > 0.0;
    beyond_ground_entry = out.times_doubtful && height != &RateSample::agl_ft;
    if (!beyond_ground_entry) after.reset();
  }
  out.placed = after.has_value();
  // On the ground entry itself only where both times are the clock's own: a time carried on
  // from its last reading lands within 1 ms of the contact by chance.
  out.at_ground_entry = after && std::fabs(*after - placed_span) < 0.001 &&
                        heights.time_carried_sec + out.ground->time_carried_sec < 0.001;
  out.contact_ts = !after                ? t0 + span / 2.0
                   : beyond_ground_entry ? heights_ts + *after
                                         : heights_ts + std::clamp(*after, 0.0, placed_span);
  // A ground entry's time carried from the clock's last reading is as early as the receive
  // was quick (a burst read at once): its values came in a later frame, and the contact lies
  // as far after the heights as they place it, also past that time.
  const bool ground_carried = out.ground->time_carried_sec > 0.0;
  const double heights_latest = latest_values_ts(buffer, heights, *out.airborne);
  out.contact_latest_ts = out.contact_ts + (heights_latest - heights_ts);
  if (after && ground_carried) out.contact_latest_ts = std::max(out.contact_latest_ts, heights_latest + *after);
  // The contact on the clock's readings: from the frame of the heights that placed it.
  const double heights_frame = frame_ts(heights).value_or(heights_ts);
  const double contact_on_clock =
      !after ? out.contact_ts + (heights_frame - heights_ts)
      : beyond_ground_entry || ground_carried
          ? heights_frame + *after
          : heights_frame + std::clamp(*after, 0.0, std::max(0.0, out.ground->ts - heights_frame));
  out.vs_to_contact_sec = trend_on_clock ? contact_on_clock - airborne_vs_ts : out.contact_ts - airborne_vs.ts;
  if (out.airborne->time_carried_sec > 0.0 || heights.time_carried_sec > 0.0 || ground_carried) {
    out.ground_frame_ts = ground_values_latest_ts(buffer, *out.ground, touchdown_ts);
    if (const std::optional<double> heights_on_clock = frame_ts(heights); after && heights_on_clock) {
      out.airborne_frame_ts = std::max(*heights_on_clock, out.airborne->ts - out.airborne->time_carried_sec);
      out.contact_on_clock_ts = contact_on_clock;
    }
    if (!out.ground_frame_ts && ground_carried) {
      out.ground_reading_before_ts = out.ground->ts - out.ground->time_carried_sec;
    }
  }
  return out;
}

std::optional<SessionTelemetryRuntimeState::ContactRate> SessionTelemetryRuntimeState::contact_rate_estimate(
    const ContactBracket& bracket) {
  const RateSample& ground = *bracket.ground;
  // The on-ground entry at the contact itself is the contact sample, where the entries lie
  // close enough to place the contact that well.
  if (bracket.at_ground_entry && bracket.bounded() && rate_plausible(ground.vs_fpm)) {
    return ContactRate{ground.vs_fpm, "touchdown_contact_sample"};
  }
  // Without heights that place it, the contact is taken midway between the two entries, and
  // the label says so.
  ContactRate out{bracket.airborne->vs_fpm + bracket.trend_fpm_per_sec * bracket.vs_to_contact_sec,
                  bracket.placed ? "estimated_at_contact" : "estimated_between_samples"};
  // A trend that would climb by the contact does not describe it: the last airborne sink does,
  // as far as it goes. Nor does one of fewer than two speeds, where the last airborne one came
  // in the burst that brought the contact: its times, carried across the stall, may not even
  // be those of one intake, and the sink is carried to the contact unchanged.
  if (bracket.airborne_held_with_contact && !bracket.trend_formed) out.trend_held = false;
  if (out.fpm > 0.0) {
    out.fpm = bracket.airborne->vs_fpm;
    out.trend_held = false;
  }
  // The gear only takes sink away: the first entry on the ground cannot have sunk faster
  // than the contact did, unless its speed is the airborne one repeated, from before it.
  if (rate_plausible(ground.vs_fpm) && ground.vs_fpm < out.fpm && ground.vs_fpm != bracket.airborne->vs_fpm) {
    out = {ground.vs_fpm, "touchdown_contact_sample", out.trend_held};
  }
  if (!rate_plausible(out.fpm)) return std::nullopt;
  return out;
}

// Only where the readings bound the contact up to the ground frame, whose reading is still to
// come; what waits for it is added to the contact already waiting.
void SessionTelemetryRuntimeState::await_ground_reading(const ContactBracket& bracket,
                                                        bool UnsettledContact::*waiting) {
  if (bracket.bounded() || !bracket.ground_reading_before_ts || !bracket.airborne_frame_ts ||
      !bracket.contact_on_clock_ts || !rate_feed_offset_sec_ ||
      !(*bracket.contact_on_clock_ts - *bracket.airborne_frame_ts <= kContactBracketLimitSec)) {
    return;
  }
  if (!touchdown_unsettled_) {
    touchdown_unsettled_ = UnsettledContact{.airborne_frame_ts = *bracket.airborne_frame_ts,
                                            .contact_on_clock_ts = *bracket.contact_on_clock_ts,
                                            .ground_reading_before_ts = *bracket.ground_reading_before_ts,
                                            .offset_sec = *rate_feed_offset_sec_,
                                            .times_doubtful = bracket.times_doubtful};
  }
  (*touchdown_unsettled_).*waiting = true;
}

// At the first intake that brings a clock reading after the one the ground entry's time was
// carried from: the ground frame's, or a later one where that was lost (its values are no
// newer either way). Settled once, whichever way it bounds the contact.
void SessionTelemetryRuntimeState::settle_touchdown_contact() {
  if (!touchdown_unsettled_) return;
  if (!touchdown_.touchdown_detected) {
    touchdown_unsettled_.reset();
    return;
  }
  if (!rate_feed_offset_sec_) return;
  // Compared on the source clock: this intake may place it on the logical one otherwise.
  const double shift = touchdown_unsettled_->offset_sec - *rate_feed_offset_sec_;
  const std::optional<double> reading =
      rate_feed_reading_after(touchdown_unsettled_->ground_reading_before_ts - shift);
  if (!reading) return;
  const UnsettledContact contact = *touchdown_unsettled_;
  touchdown_unsettled_.reset();
  if (bounded_on_readings(contact.airborne_frame_ts, contact.contact_on_clock_ts, *reading + shift,
                          contact.times_doubtful) != true) {
    return;
  }
  if (contact.fpm && touchdown_.touchdown_fpm && touchdown_.touchdown_fpm_confidence == "limited") {
    touchdown_.touchdown_fpm_confidence = "high";
  }
  if (contact.g) {
    touchdown_g_peak_bounded_ = true;
    if (touchdown_.touchdown_g && touchdown_.touchdown_g_source == "touchdown_contact_normal_acceleration") {
      touchdown_.touchdown_g_confidence = "high";
    }
  }
}

std::optional<double> SessionTelemetryRuntimeState::resolve_touchdown_g(const TelemetrySample& sample) {
  // The contact's load is its peak: the entries on the ground since the contact, and after
  // this sample those of the following second (take_touchdown_g_peak).
  std::optional<double> peak = sanitize_touchdown_g(sample.vertical_g);
  if (touchdown_unsettled_) touchdown_unsettled_->g = false;
  touchdown_g_peak_contact_ts_.reset();
  touchdown_g_peak_bounded_ = false;
  // Rolling at taxi speed the gear carries 1 g, and the last airborne load is the approach's:
  // the contact's load was not seen.
  if (touchdown_contact_unseen(sample)) {
    touchdown_.touchdown_g_source.reset();
    touchdown_.touchdown_g_confidence.reset();
    touchdown_.touchdown_g_field_authority.reset();
    return std::nullopt;
  }
  if (const std::optional<ContactBracket> bracket = touchdown_contact_bracket(sample.ts)) {
    touchdown_g_peak_contact_ts_ = bracket->contact_ts;
    // The load holds only while the gear absorbs the sink: a first entry on the ground that
    // kept less than a quarter of the contact's sink came after the gear had absorbed it,
    // and may have missed the peak however near the contact it lies.
    const std::optional<ContactRate> rate = contact_rate_estimate(*bracket);
    const bool absorbed = rate && rate->fpm < -TOUCHDOWN_G_ABSORBED_MIN_SINK_FPM &&
                          bracket->ground->vs_fpm > TOUCHDOWN_G_ABSORBED_SINK_SHARE * rate->fpm;
    touchdown_g_peak_bounded_ = bracket->bounded() && !absorbed;
    if (!absorbed) await_ground_reading(*bracket, &UnsettledContact::g);
    for (const RateSample& entry : *touchdown_rate_buffer_) {
      if (entry.ts < bracket->ground->ts || entry.ts > sample.ts + 0.001 || !entry.vertical_g) continue;
      if (!peak || *entry.vertical_g > *peak) peak = entry.vertical_g;
    }
  } else if (std::isfinite(sample.ts)) {
    // No airborne entry before it: nothing bounds how long after the contact this sample came.
    touchdown_g_peak_contact_ts_ = sample.ts;
    touchdown_g_peak_bounded_ = false;
  }
  if (peak) {
    touchdown_.touchdown_g_source = "touchdown_contact_normal_acceleration";
    touchdown_.touchdown_g_confidence = touchdown_g_peak_bounded_ ? "high" : "limited";
    touchdown_.touchdown_g_field_authority = vertical_g_field_authority(sample);
    return peak;
  }
  if (touchdown_last_airborne_g_) {
    touchdown_.touchdown_g_source = "last_airborne_normal_acceleration";
    touchdown_.touchdown_g_confidence = "limited";
    touchdown_.touchdown_g_field_authority =
        touchdown_last_airborne_g_field_authority_ && touchdown_last_airborne_g_field_authority_->is_object()
            ? std::optional<Json>(*touchdown_last_airborne_g_field_authority_)
            : std::nullopt;
    return touchdown_last_airborne_g_;
  }
  touchdown_.touchdown_g_source.reset();
  touchdown_.touchdown_g_confidence.reset();
  touchdown_.touchdown_g_field_authority.reset();
  return std::nullopt;
}

void SessionTelemetryRuntimeState::take_touchdown_g_peak(const TelemetrySample& sample,
                                                         std::optional<bool> ground_state) {
  if (!touchdown_g_peak_contact_ts_ || !std::isfinite(sample.ts)) return;
  // Back in the air the contact is over: a recontact's load is its own.
  if (ground_state == false || sample.ts > *touchdown_g_peak_contact_ts_ + TOUCHDOWN_G_PEAK_WINDOW_SEC) {
    touchdown_g_peak_contact_ts_.reset();
    return;
  }
  const std::optional<double> g = sanitize_touchdown_g(sample.vertical_g);
  if (!g) return;
  const auto take = [&](std::optional<double>& field) {
    if (field && *field >= *g) return false;
    field = g;
    touchdown_.touchdown_g_source = "touchdown_contact_normal_acceleration";
    touchdown_.touchdown_g_confidence = touchdown_g_peak_bounded_ ? "high" : "limited";
    touchdown_.touchdown_g_field_authority = vertical_g_field_authority(sample);
    return true;
  };
  if (touchdown_.touchdown_detected) {
    (void)take(touchdown_.touchdown_g);
    return;
  }
  // Before the touchdown is accepted: the first contact's record, which the touchdown takes
  // after a bounce.
  if (!touchdown_bounce_evidence_ || !touchdown_bounce_evidence_->is_object()) return;
  Json& record = *touchdown_bounce_evidence_;
  std::optional<double> first = safe_score_number(member_or_null(record, "first_contact_g"));
  if (take(first)) {
    record["first_contact_g"] = *first;
    record["first_contact_g_source"] = to_json_value(touchdown_.touchdown_g_source);
    record["first_contact_g_confidence"] = to_json_value(touchdown_.touchdown_g_confidence);
    record["first_contact_g_field_authority"] =
        touchdown_.touchdown_g_field_authority && touchdown_.touchdown_g_field_authority->is_object()
            ? *touchdown_.touchdown_g_field_authority
            : Json();
  }
}

// ---- bounces and go-arounds ----

void SessionTelemetryRuntimeState::reset_pre_touchdown_bounce_tracking() {
  pre_touchdown_contact_start_ts_.reset();
  pre_touchdown_rebound_airborne_ts_.reset();
  pre_touchdown_recontact_deadline_ts_.reset();
  pre_touchdown_first_contact_duration_sec_.reset();
}

void SessionTelemetryRuntimeState::reset_post_touchdown_airborne_tracking() {
  post_touchdown_airborne_start_ts_.reset();
  post_touchdown_climb_detected_ts_.reset();
  post_touchdown_max_agl_ft_.reset();
}

void SessionTelemetryRuntimeState::update_pre_touchdown_bounce_candidate(const TelemetrySample& sample,
                                                                         std::optional<bool> ground_state,
                                                                         std::optional<bool> confirmed, double speed,
                                                                         std::optional<double> agl) {
  if (touchdown_.touchdown_detected || !std::isfinite(sample.ts)) return reset_pre_touchdown_bounce_tracking();
  const double t = sample.ts;
  if (sample.vs_fpm && *sample.vs_fpm >= 500.0 && agl && *agl >= 80.0) return reset_pre_touchdown_bounce_tracking();
  const bool in_phase = phase_.detected_phase == "touchdown" || phase_.detected_phase == "descent" ||
                        phase_.detected_phase == "approach" || phase_.detected_phase == "flare";
  const bool context = has_been_airborne_ && speed >= PRE_TOUCHDOWN_BOUNCE_MIN_SPEED_KTS &&
                       !(agl && *agl > PRE_TOUCHDOWN_BOUNCE_MAX_AGL_FT) &&
                       (in_phase || (sample.on_ground == true && agl.has_value()));
  if (!context) return reset_pre_touchdown_bounce_tracking();
  if (!ground_state) return;
  if (*ground_state && !pre_touchdown_rebound_airborne_ts_) {
    if (pre_touchdown_contact_start_ts_) return;
    landing_evidence_begin_attempt(sample, "first_contact_candidate");
    const std::optional<double> fpm = resolve_touchdown_fpm(sample);
    const std::optional<std::string> fpm_source = touchdown_.touchdown_fpm_source;
    const std::optional<std::string> fpm_confidence = touchdown_.touchdown_fpm_confidence;
    const std::optional<double> g = resolve_touchdown_g(sample);
    pre_touchdown_contact_start_ts_ = t;
    Json record = Json::object();
    record["first_contact_ts"] = t;
    record["first_contact_at_utc"] = utc_now_z();
    record["first_contact_lat"] = to_json_value(sample.lat ? safe_score_number(Json(*sample.lat)) : std::nullopt);
    record["first_contact_lon"] = to_json_value(sample.lon ? safe_score_number(Json(*sample.lon)) : std::nullopt);
    record["first_contact_ias_kts"] =
        to_json_value(sample.ias_kts ? safe_score_number(Json(*sample.ias_kts)) : std::nullopt);
    record["first_contact_gs_kts"] =
        to_json_value(sample.gs_kts ? safe_score_number(Json(*sample.gs_kts)) : std::nullopt);
    record["first_contact_sequence"] = to_json_value(packet_sequence_or_none(contact_packet_count()));
    record["first_contact_fpm"] = to_json_value(fpm);
    record["first_contact_fpm_source"] = to_json_value(fpm_source);
    record["first_contact_fpm_confidence"] = to_json_value(fpm_confidence);
    record["first_contact_g"] = to_json_value(g);
    record["first_contact_g_source"] = to_json_value(touchdown_.touchdown_g_source);
    record["first_contact_g_confidence"] = to_json_value(touchdown_.touchdown_g_confidence);
    record["first_contact_g_field_authority"] =
        touchdown_.touchdown_g_field_authority && touchdown_.touchdown_g_field_authority->is_object()
            ? *touchdown_.touchdown_g_field_authority
            : Json();
    touchdown_bounce_evidence_ = std::move(record);
    return;
  }
  if (!*ground_state) {
    if (pre_touchdown_contact_start_ts_) {
      const double contact_duration = t - *pre_touchdown_contact_start_ts_;
      if (contact_duration >= PRE_TOUCHDOWN_BOUNCE_MIN_CONTACT_SEC) {
        pre_touchdown_rebound_airborne_ts_ = t;
        pre_touchdown_recontact_deadline_ts_ = t + PRE_TOUCHDOWN_BOUNCE_RECONTACT_MAX_SEC;
        pre_touchdown_first_contact_duration_sec_ = contact_duration;
        landing_evidence_transition(sample, {.event_type = "pre_touchdown_airborne_started",
                                             .reason = "contact_rebound",
                                             .ground_state = false});
      }
      pre_touchdown_contact_start_ts_.reset();
      return;
    }
    if (pre_touchdown_recontact_deadline_ts_ && t > *pre_touchdown_recontact_deadline_ts_) {
      reset_pre_touchdown_bounce_tracking();
    }
    return;
  }
  if (confirmed != true) return;
  const double rebound = *pre_touchdown_rebound_airborne_ts_;
  const double gap = t - rebound;
  if (gap >= PRE_TOUCHDOWN_BOUNCE_MIN_AIRBORNE_SEC && gap <= PRE_TOUCHDOWN_BOUNCE_RECONTACT_MAX_SEC) {
    const double duration = pre_touchdown_first_contact_duration_sec_.value_or(0.0);
    touchdown_bounce_count_ = 1;
    Json record = touchdown_bounce_evidence_ && touchdown_bounce_evidence_->is_object() ? *touchdown_bounce_evidence_
                                                                                       : Json::object();
    record["first_contact_ts"] = rebound - duration;
    record["rebound_airborne_ts"] = rebound;
    record["second_contact_ts"] = t;
    record["first_contact_duration_sec"] = to_json_value(pre_touchdown_first_contact_duration_sec_);
    record["airborne_gap_sec"] = gap;
    record["confidence"] = "medium";
    record["reason"] = "pre_touchdown_contact_rebound_recontact";
    touchdown_bounce_evidence_ = std::move(record);
    landing_evidence_transition(sample, {.event_type = "bounce_count_incremented",
                                         .reason = "pre_touchdown_contact_rebound_recontact",
                                         .airborne_dwell_ms = dwell_ms(gap),
                                         .bounce_count = touchdown_bounce_count_,
                                         .ground_state = true});
  } else {
    landing_evidence_transition(sample, {.event_type = "bounce_rejected",
                                         .reason = "pre_touchdown_airborne_dwell_outside_bounds",
                                         .airborne_dwell_ms = dwell_ms(std::max(0.0, gap)),
                                         .bounce_count = touchdown_bounce_count_,
                                         .ground_state = true});
  }
  reset_pre_touchdown_bounce_tracking();
}

std::optional<double> SessionTelemetryRuntimeState::post_touchdown_altitude_gain_ft() const {
  if (!post_touchdown_contact_alt_msl_ft_ || !post_touchdown_max_alt_msl_ft_) return std::nullopt;
  return std::max(0.0, *post_touchdown_max_alt_msl_ft_ - *post_touchdown_contact_alt_msl_ft_);
}

bool SessionTelemetryRuntimeState::should_classify_post_touchdown_go_around(const TelemetrySample& sample,
                                                                            std::optional<double> agl,
                                                                            std::optional<double> gain,
                                                                            double speed) const {
  if (!post_touchdown_airborne_start_ts_ || !std::isfinite(sample.ts)) return false;
  const double airborne_gap = sample.ts - *post_touchdown_airborne_start_ts_;
  if (speed < POST_TOUCHDOWN_GO_AROUND_MIN_SPEED_KTS) return false;
  if (airborne_gap < POST_TOUCHDOWN_GO_AROUND_MIN_AIRBORNE_SEC) {
    return (sample.vs_fpm && *sample.vs_fpm >= POST_TOUCHDOWN_GO_AROUND_IMMEDIATE_MIN_CLIMB_FPM) ||
           (agl && *agl >= POST_TOUCHDOWN_GO_AROUND_IMMEDIATE_MIN_AGL_FT) ||
           (gain && *gain >= POST_TOUCHDOWN_GO_AROUND_IMMEDIATE_MIN_ALTITUDE_GAIN_FT);
  }
  if (post_touchdown_climb_detected_ts_) return true;
  if (agl && *agl >= POST_TOUCHDOWN_GO_AROUND_MIN_AGL_FT) return true;
  return gain && *gain >= POST_TOUCHDOWN_GO_AROUND_MIN_ALTITUDE_GAIN_FT;
}

void SessionTelemetryRuntimeState::update_post_touchdown_airborne_candidate(const TelemetrySample& sample,
                                                                            std::optional<bool> ground_state,
                                                                            std::optional<bool> confirmed,
                                                                            double speed, std::optional<double> agl) {
  if (!touchdown_.touchdown_detected || !touchdown_.touchdown_ts) return reset_post_touchdown_airborne_tracking();
  if (!std::isfinite(sample.ts)) return;
  const double t = sample.ts;
  if (confirmed == true) {
    if (post_touchdown_airborne_start_ts_) {
      const double gap = t - *post_touchdown_airborne_start_ts_;
      landing_evidence_transition(sample, {.event_type = "recontact_confirmed",
                                           .airborne_dwell_ms = dwell_ms(std::max(0.0, gap)),
                                           .bounce_count = touchdown_bounce_count_,
                                           .ground_state = true,
                                           .ground_source = touchdown_.touchdown_ground_state_source});
      if (speed >= POST_TOUCHDOWN_BOUNCE_MIN_SPEED_KTS && !post_touchdown_climb_detected_ts_ &&
          gap >= POST_TOUCHDOWN_BOUNCE_MIN_AIRBORNE_SEC && gap <= POST_TOUCHDOWN_BOUNCE_RECONTACT_MAX_SEC) {
        touchdown_bounce_count_ = std::max<std::int64_t>(0, touchdown_bounce_count_) + 1;
        Json record = Json::object();
        record["first_contact_ts"] = *touchdown_.touchdown_ts;
        record["rebound_airborne_ts"] = *post_touchdown_airborne_start_ts_;
        record["second_contact_ts"] = t;
        record["airborne_gap_sec"] = gap;
        record["confidence"] = "medium";
        record["reason"] = "post_touchdown_rebound_recontact";
        touchdown_bounce_evidence_ = std::move(record);
        landing_evidence_transition(sample, {.event_type = "bounce_count_incremented",
                                             .reason = "post_touchdown_rebound_recontact",
                                             .airborne_dwell_ms = dwell_ms(gap),
                                             .bounce_count = touchdown_bounce_count_,
                                             .ground_state = true,
                                             .ground_source = touchdown_.touchdown_ground_state_source});
      } else {
        landing_evidence_transition(
            sample,
            {.event_type = "bounce_rejected",
             .reason = post_touchdown_climb_detected_ts_ ? "climb_detected" : "airborne_dwell_or_speed_outside_bounds",
             .airborne_dwell_ms = dwell_ms(std::max(0.0, gap)),
             .bounce_count = touchdown_bounce_count_,
             .ground_state = true,
             .ground_source = touchdown_.touchdown_ground_state_source});
      }
      reset_post_touchdown_airborne_tracking();
    }
    if (const auto alt = finite_value(sample.alt_msl_ft)) {
      post_touchdown_contact_alt_msl_ft_ = alt;
      post_touchdown_max_alt_msl_ft_ = alt;
    }
    return;
  }
  if (ground_state != false) return;
  if (speed < POST_TOUCHDOWN_GO_AROUND_MIN_SPEED_KTS) return;
  const std::optional<double> alt = finite_value(sample.alt_msl_ft);
  if (!post_touchdown_airborne_start_ts_) {
    post_touchdown_airborne_start_ts_ = t;
    landing_evidence_transition(sample, {.event_type = "post_touchdown_airborne_started",
                                         .bounce_count = touchdown_bounce_count_,
                                         .ground_state = false,
                                         .ground_source = touchdown_.touchdown_ground_state_source});
    if (!post_touchdown_contact_alt_msl_ft_ && alt) post_touchdown_contact_alt_msl_ft_ = alt;
  }
  if (agl) {
    const double height = std::max(0.0, *agl);
    if (!post_touchdown_max_agl_ft_ || height > *post_touchdown_max_agl_ft_) post_touchdown_max_agl_ft_ = height;
  }
  if (alt && (!post_touchdown_max_alt_msl_ft_ || *alt > *post_touchdown_max_alt_msl_ft_)) {
    post_touchdown_max_alt_msl_ft_ = alt;
  }
  const std::optional<double> gain = post_touchdown_altitude_gain_ft();
  if (!post_touchdown_climb_detected_ts_ &&
      ((sample.vs_fpm && *sample.vs_fpm >= POST_TOUCHDOWN_GO_AROUND_MIN_CLIMB_FPM) ||
       (post_touchdown_max_agl_ft_ && *post_touchdown_max_agl_ft_ >= POST_TOUCHDOWN_GO_AROUND_MIN_AGL_FT) ||
       (gain && *gain >= POST_TOUCHDOWN_GO_AROUND_MIN_ALTITUDE_GAIN_FT))) {
    post_touchdown_climb_detected_ts_ = t;
  }
  if (should_classify_post_touchdown_go_around(sample, agl, gain, speed)) {
    archive_post_touchdown_go_around(sample, "post_touchdown_go_around");
  }
}

void SessionTelemetryRuntimeState::archive_post_touchdown_go_around(const TelemetrySample& sample,
                                                                    std::string_view reason) {
  const std::optional<double> gain = post_touchdown_altitude_gain_ft();
  std::string trimmed = text::strip(reason);
  if (trimmed.empty()) trimmed = "post_touchdown_go_around";
  Json extra = Json::object();
  extra["confidence"] = "medium";
  extra["reason"] = trimmed;
  if (touchdown_.touchdown_ts) extra["first_contact_ts"] = *touchdown_.touchdown_ts;
  if (post_touchdown_airborne_start_ts_) {
    extra["airborne_again_ts"] = *post_touchdown_airborne_start_ts_;
    if (std::isfinite(sample.ts)) extra["airborne_gap_sec"] = std::max(0.0, sample.ts - *post_touchdown_airborne_start_ts_);
  }
  if (post_touchdown_climb_detected_ts_) extra["climb_detected_ts"] = *post_touchdown_climb_detected_ts_;
  if (post_touchdown_max_agl_ft_) extra["max_alt_after_contact_ft"] = *post_touchdown_max_agl_ft_;
  if (gain) extra["altitude_gain_ft"] = *gain;
  landing_evidence_transition(sample, {.event_type = "post_touchdown_go_around",
                                       .reason = trimmed,
                                       .bounce_count = touchdown_bounce_count_,
                                       .ground_state = touchdown_.touchdown_ground_state,
                                       .ground_source = touchdown_.touchdown_ground_state_source});
  archive_current_landing_attempt("abandoned_go_around", sample.ts, true, &extra);
  landing_evidence_archive_attempt("abandoned_go_around");
}

// ---- landing attempts ----

std::optional<std::string> SessionTelemetryRuntimeState::landing_attempt_timestamp_iso(std::optional<double> raw_ts) {
  // Outside about 1678..2262 the clock cannot hold the time.
  if (!raw_ts || !std::isfinite(*raw_ts) || std::fabs(*raw_ts) > 9.2e9) return std::nullopt;
  return iso_time::isoformat_utc(iso_time::from_unix_seconds(*raw_ts));
}

std::optional<Json> SessionTelemetryRuntimeState::current_landing_attempt_payload(std::string_view outcome,
                                                                                  std::optional<double> go_around_ts,
                                                                                  const Json* extra_payload) const {
  if (!touchdown_.touchdown_detected || !touchdown_.touchdown_ts) return std::nullopt;
  Json out = Json::object();
  out["attempt_index"] =
      static_cast<std::int64_t>(touchdown_.landing_attempts ? touchdown_.landing_attempts->size() : 0) + 1;
  out["touchdown_at"] = touchdown_.touchdown_at_utc && !touchdown_.touchdown_at_utc->empty()
                            ? Json(*touchdown_.touchdown_at_utc)
                            : to_json_value(landing_attempt_timestamp_iso(touchdown_.touchdown_ts));
  out["touchdown_fpm"] = to_json_value(touchdown_.touchdown_fpm);
  out["touchdown_g"] = to_json_value(touchdown_.touchdown_g);
  out["bounce_count"] = touchdown_bounce_count_;
  std::string normalised = text::to_lower(text::strip(outcome));
  out["outcome"] = normalised.empty() ? "final_landing" : std::move(normalised);
  const bool coordinates = touchdown_.touchdown_lat.has_value() && touchdown_.touchdown_lon.has_value();
  if (coordinates) out["touchdown"] = Json{{"lat", *touchdown_.touchdown_lat}, {"lon", *touchdown_.touchdown_lon}};
  Json evidence = Json::object();
  evidence["source"] = touchdown_.touchdown_evidence_source && !touchdown_.touchdown_evidence_source->empty()
                           ? *touchdown_.touchdown_evidence_source
                           : "airborne_to_ground_transition";
  evidence["confidence"] =
      touchdown_.touchdown_evidence_confidence && !touchdown_.touchdown_evidence_confidence->empty()
          ? *touchdown_.touchdown_evidence_confidence
          : "medium";
  evidence["sequence"] = to_json_value(touchdown_.touchdown_sequence);
  evidence["ias_kts"] = to_json_value(touchdown_.touchdown_ias_kts);
  evidence["gs_kts"] = to_json_value(touchdown_.touchdown_gs_kts);
  evidence["coordinates_present"] = coordinates;
  out["first_contact_evidence"] = std::move(evidence);
  auto optional_text = [&out](std::string_view key, const std::optional<std::string>& value) {
    if (value && !value->empty()) out[std::string(key)] = *value;
  };
  optional_text("touchdown_fpm_source", touchdown_.touchdown_fpm_source);
  optional_text("touchdown_fpm_confidence", touchdown_.touchdown_fpm_confidence);
  optional_text("touchdown_g_source", touchdown_.touchdown_g_source);
  optional_text("touchdown_g_confidence", touchdown_.touchdown_g_confidence);
  if (touchdown_.flare_sink_peak_fpm) out["flare_sink_peak_fpm"] = *touchdown_.flare_sink_peak_fpm;
  if (touchdown_bounce_evidence_ && touchdown_bounce_evidence_->is_object()) {
    for (const auto& [key, value] : touchdown_bounce_evidence_->items()) out[key] = value;
  }
  if (go_around_ts) out["go_around_at"] = to_json_value(landing_attempt_timestamp_iso(go_around_ts));
  if (extra_payload && extra_payload->is_object()) {
    for (const auto& [key, value] : extra_payload->items()) out[key] = value;
  }
  return out;
}

// The touchdown read-outs and the contact that produced them, as before any touchdown.
void SessionTelemetryRuntimeState::clear_touchdown_result() {
  touchdown_.touchdown_detected = false;
  touchdown_.touchdown_fpm.reset();
  touchdown_.touchdown_g.reset();
  touchdown_.touchdown_ts.reset();
  touchdown_.touchdown_accepted_mono.reset();
  touchdown_.touchdown_at_utc.reset();
  touchdown_.touchdown_lat.reset();
  touchdown_.touchdown_lon.reset();
  touchdown_.touchdown_ias_kts.reset();
  touchdown_.touchdown_gs_kts.reset();
  touchdown_.touchdown_sequence.reset();
  touchdown_.touchdown_evidence_source.reset();
  touchdown_.touchdown_evidence_confidence.reset();
  touchdown_.touchdown_fpm_confidence.reset();
  touchdown_.touchdown_fpm_source.reset();
  touchdown_.touchdown_g_confidence.reset();
  touchdown_.touchdown_g_source.reset();
  touchdown_.touchdown_g_field_authority.reset();
  touchdown_.msfs_contact_delivery.reset();
  touchdown_.flare_sink_peak_fpm.reset();
  touchdown_g_peak_contact_ts_.reset();
  touchdown_g_peak_bounded_ = false;
  touchdown_unsettled_.reset();
  touchdown_.touchdown_transition_detected = false;
}

void SessionTelemetryRuntimeState::archive_current_landing_attempt(std::string_view outcome,
                                                                   std::optional<double> go_around_ts,
                                                                   bool reset_touchdown_state,
                                                                   const Json* extra_payload) {
  if (std::optional<Json> record = current_landing_attempt_payload(outcome, go_around_ts, extra_payload)) {
    if (!touchdown_.landing_attempts) touchdown_.landing_attempts.emplace();
    touchdown_.landing_attempts->push_back(std::move(*record));
  }
  if (!reset_touchdown_state) return;
  clear_touchdown_result();
  touchdown_airborne_context_samples_ = 0;
  touchdown_last_airborne_vs_fpm_.reset();
  touchdown_last_airborne_g_.reset();
  touchdown_last_airborne_g_field_authority_.reset();
  touchdown_rate_buffer_.emplace();
  touchdown_bounce_count_ = 0;
  touchdown_bounce_evidence_.reset();
  reset_pre_touchdown_bounce_tracking();
  reset_post_touchdown_airborne_tracking();
  post_touchdown_contact_alt_msl_ft_.reset();
  post_touchdown_max_alt_msl_ft_.reset();
}

Json SessionTelemetryRuntimeState::landing_attempts_payload() const {
  Json items = Json::array();
  if (touchdown_.landing_attempts) {
    for (const Json& entry : *touchdown_.landing_attempts) {
      if (entry.is_object()) items.push_back(entry);
    }
  }
  if (std::optional<Json> current = current_landing_attempt_payload("final_landing", std::nullopt, nullptr)) {
    items.push_back(std::move(*current));
  }
  return items;
}

std::int64_t SessionTelemetryRuntimeState::touchdown_bounce_count() const {
  return std::max<std::int64_t>(0, touchdown_bounce_count_);
}

// ---- touchdown detection ----

void SessionTelemetryRuntimeState::accept_touchdown(const TelemetrySample& sample, const GroundDecision& raw) {
  static const Json empty = Json::object();
  const bool pre_touchdown_record =
      touchdown_bounce_evidence_ && touchdown_bounce_evidence_->is_object() &&
      member_or_null(*touchdown_bounce_evidence_, "reason").is_string() &&
      member_or_null(*touchdown_bounce_evidence_, "reason").get_ref<const std::string&>().starts_with("pre_touchdown_");
  const Json& first = pre_touchdown_record ? *touchdown_bounce_evidence_ : empty;
  // Only this contact's estimates wait for a reading: not a first contact's record.
  touchdown_unsettled_.reset();
  std::optional<double> fpm = safe_score_number(member_or_null(first, "first_contact_fpm"));
  if (!fpm) fpm = resolve_touchdown_fpm(sample);
  std::optional<double> g = safe_score_number(member_or_null(first, "first_contact_g"));
  if (!g) g = resolve_touchdown_g(sample);
  touchdown_.touchdown_detected = true;
  landing_observation_ = continuity_observation_;
  touchdown_.touchdown_fpm = fpm;
  touchdown_.touchdown_g = g;
  const std::optional<double> first_ts = safe_score_number(member_or_null(first, "first_contact_ts"));
  touchdown_.touchdown_ts = first_ts && *first_ts != 0.0 ? *first_ts : sample.ts;
  if (*touchdown_.touchdown_ts == sample.ts && sample.sim == "msfs" && sample.msfs_definition_delivery) {
    Json delivery = *sample.msfs_definition_delivery;
    if (delivery.is_object()) delivery["logical_ts"] = to_json_value(sample.logical_ts);
    touchdown_.msfs_contact_delivery = std::move(delivery);
  } else {
    touchdown_.msfs_contact_delivery.reset();
  }
  touchdown_.touchdown_accepted_mono = now_mono();
  const Json& first_at = member_or_null(first, "first_contact_at_utc");
  touchdown_.touchdown_at_utc = first_at.is_string() && !first_at.get_ref<const std::string&>().empty()
                                    ? first_at.get<std::string>()
                                    : utc_now_z();
  touchdown_.touchdown_lat = safe_score_number(member_or_null(first, "first_contact_lat"));
  touchdown_.touchdown_lon = safe_score_number(member_or_null(first, "first_contact_lon"));
  touchdown_.touchdown_ias_kts = safe_score_number(member_or_null(first, "first_contact_ias_kts"));
  touchdown_.touchdown_gs_kts = safe_score_number(member_or_null(first, "first_contact_gs_kts"));
  touchdown_.touchdown_sequence = sequence_of(member_or_null(first, "first_contact_sequence"));
  auto fill = [](std::optional<double>& field, const std::optional<double>& value) {
    if (!field && value) field = safe_score_number(Json(*value));
  };
  fill(touchdown_.touchdown_lat, sample.lat);
  fill(touchdown_.touchdown_lon, sample.lon);
  fill(touchdown_.touchdown_ias_kts, sample.ias_kts);
  fill(touchdown_.touchdown_gs_kts, sample.gs_kts);
  if (!touchdown_.touchdown_sequence) touchdown_.touchdown_sequence = packet_sequence_or_none(contact_packet_count());
  touchdown_.touchdown_evidence_source = "airborne_to_ground_transition";
  touchdown_.touchdown_evidence_confidence = ground_source_is_hard(raw.source) ? "high" : "medium";
  touchdown_.touchdown_transition_detected = true;
  landing_evidence_transition(sample, {.event_type = "first_contact_confirmed",
                                       .bounce_count = touchdown_bounce_count_,
                                       .ground_state = raw.state,
                                       .ground_source = raw.source});
  post_touchdown_contact_alt_msl_ft_ = finite_value(sample.alt_msl_ft);
  post_touchdown_max_alt_msl_ft_ = post_touchdown_contact_alt_msl_ft_;
  if (touchdown_bounce_count_ <= 0) {
    touchdown_bounce_count_ = 0;
    touchdown_bounce_evidence_.reset();
  }
  reset_post_touchdown_airborne_tracking();
}

// Written once an intake: the polled sample and the full-rate entries it brings read one
// freshness map, and an airborne flight asks for every entry.
std::shared_ptr<const Json> SessionTelemetryRuntimeState::intake_vertical_g_field_authority(
    const TelemetrySample& sample) {
  if (!intake_g_field_authority_) {
    std::optional<Json> authority = vertical_g_field_authority(sample);
    intake_g_field_authority_ = authority ? std::make_shared<const Json>(std::move(*authority)) : nullptr;
  }
  return *intake_g_field_authority_;
}

void SessionTelemetryRuntimeState::update_touchdown(TelemetrySample& sample, const AirGroundEvidence* evidence) {
  const double speed = speed_kts(sample);
  const std::optional<double> agl = touchdown_agl_ft(sample);
  touchdown_.touchdown_transition_detected = false;
  std::optional<GroundDecision> from_evidence;
  if (evidence && evidence->transition_allowed) {
    switch (evidence->state) {
      case AirGroundState::ground_after_airborne:
      case AirGroundState::ground:
      case AirGroundState::contact_candidate:
        from_evidence = GroundDecision{true, evidence->source};
        break;
      case AirGroundState::airborne:
        from_evidence = GroundDecision{false, evidence->source};
        break;
      default:
        break;
    }
  }
  const GroundDecision raw = from_evidence ? std::move(*from_evidence) : touchdown_ground_state_of(sample, speed, agl);
  touchdown_.touchdown_ground_state = raw.state;
  touchdown_.touchdown_ground_state_source = raw.source;
  take_touchdown_g_peak(sample, raw.state);
  std::optional<bool> confirmed = raw.state;
  if (!touchdown_.touchdown_detected) record_touchdown_rate_sample(sample, agl, raw.state);
  const bool recovery_pending = touchdown_recovery_pending_since_mono_.has_value();

  if (!raw.state) {
    touchdown_soft_ground_streak_ = 0;
    // A pending bounded recovery owns the last ground state until it resolves.
    if (!recovery_pending) touchdown_last_ground_state_.reset();
    if (!rate_feed_packet_sequence_) landing_evidence_annotate_ground(sample, std::nullopt, raw.source);
    return;
  }
  if (!*raw.state) {
    touchdown_soft_ground_streak_ = 0;
    const bool context = airborne_context_ok(speed, agl, sample.vs_fpm) ||
                         (phase_.detected_phase != "approach" && phase_.detected_phase != "flare" &&
                          sample.on_ground == false && speed >= 100.0);
    if (context) {
      const bool first_context_sample = touchdown_airborne_context_samples_ == 0;
      ++touchdown_airborne_context_samples_;
      bool armed = false;
      bool active = false;
      try {
        armed = landing_evidence_->armed();
        active = landing_evidence_->active();
      } catch (...) {
        landing_evidence_->fail_partial(std::current_exception());
      }
      if (has_been_airborne_ && (!armed || (active && first_context_sample))) landing_evidence_arm_from_airborne();
    }
    if (const auto vs = finite_value(sample.vs_fpm)) touchdown_last_airborne_vs_fpm_ = vs;
    if (const auto g = sanitize_touchdown_g(sample.vertical_g)) {
      touchdown_last_airborne_g_ = g;
      touchdown_last_airborne_g_field_authority_ = intake_vertical_g_field_authority(sample);
    }
  } else if (ground_source_is_hard(raw.source)) {
    touchdown_soft_ground_streak_ = 0;
  } else {
    ++touchdown_soft_ground_streak_;
    if (!agl || *agl > 2.0 || speed > 150.0 || touchdown_soft_ground_streak_ < 2) confirmed.reset();
  }
  // The window's rows are those of the polled samples: a full-rate entry annotates none.
  if (!rate_feed_packet_sequence_) landing_evidence_annotate_ground(sample, raw.state, raw.source);
  const bool transition = touchdown_last_ground_state_ == false && confirmed == true && !recovery_pending;
  update_pre_touchdown_bounce_candidate(sample, raw.state, confirmed, speed, agl);

  if (transition && !touchdown_.touchdown_detected && has_been_airborne_ && touchdown_airborne_context_samples_ >= 1) {
    accept_touchdown(sample, raw);
  }
  update_post_touchdown_airborne_candidate(sample, raw.state, confirmed, speed, agl);
  if (confirmed && !touchdown_recovery_pending_since_mono_) touchdown_last_ground_state_ = confirmed;
}

void SessionTelemetryRuntimeState::capture_liftoff_evidence(const TelemetrySample& sample,
                                                            const AirGroundEvidence* evidence) {
  if (evidence_.liftoff_evidence || !has_been_airborne_) return;
  auto safe = [](const std::optional<double>& value) {
    return to_json_value(value ? safe_score_number(Json(*value)) : std::nullopt);
  };
  Json out = Json::object();
  out["sample_ts"] = safe(sample.logical_ts && *sample.logical_ts != 0.0 ? sample.logical_ts
                                                                         : std::optional<double>(sample.ts));
  out["source_ts"] = safe(sample.source_ts);
  out["at_utc"] = utc_now_z();
  out["lat"] = safe(sample.lat);
  out["lon"] = safe(sample.lon);
  out["ias_kts"] = safe(sample.ias_kts);
  out["gs_kts"] = safe(sample.gs_kts);
  out["evidence_source"] = evidence ? evidence->source : std::string("phase_airborne_confirmation");
  out["confidence"] = evidence ? evidence->confidence : std::string("medium");
  out["track_segment_id"] = to_json_value(sample.track_segment_id);
  out["source_generation"] = to_json_value(sample.source_generation);
  out["aircraft_identity_generation"] = to_json_value(sample.aircraft_identity_generation);
  evidence_.liftoff_evidence = std::move(out);
}

}  // namespace flyvane_v2::core
