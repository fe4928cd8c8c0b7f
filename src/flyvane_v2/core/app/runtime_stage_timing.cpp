/*
 * Splits the time of one callback pass into exclusive stage times and adds the passes up for a
 * session. A span from measure() pushes its stage on the callback's stack and pops it when closed;
 * both steps first charge the time since last_ns_ to the stage then on top. finish() needs an
 * empty stack and turns the nanosecond counters into a RuntimeStageTiming, which record() folds
 * into the session totals and format_slow() renders. The totals last until reset().
 */
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"

namespace flyvane_v2::core {

namespace {

// This slot has no counter in stage_ns_; finish() derives it from the total.
constexpr std::size_t kOtherIndex = RUNTIME_STAGE_COUNT - 1;

std::optional<std::size_t> stage_index(std::string_view name) {
  for (std::size_t i = 0; i < RUNTIME_STAGE_COUNT; ++i) {
    if (RUNTIME_STAGE_NAMES[i] == name) return i;
  }
  return std::nullopt;
}

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string f1(double x) { return pyfloat::format_fixed(x, 1); }

}  // namespace

std::optional<double> RuntimeStageTiming::stage(std::string_view name) const {
  if (auto i = stage_index(name)) return stage_ms[*i];
  return std::nullopt;
}

Json RuntimeStageTiming::to_dict() const {
  Json stages = Json::object();
  for (std::size_t i = 0; i < RUNTIME_STAGE_COUNT; ++i) stages[std::string(RUNTIME_STAGE_NAMES[i])] = stage_ms[i];
  Json out = Json::object();
  out["total_ms"] = total_ms;
  out["stage_ms"] = std::move(stages);
  out["stage_sum_ms"] = stage_sum_ms;
  out["unattributed_ms"] = unattributed_ms;
  out["dominant_stage"] = dominant_stage;
  out["dominant_ms"] = dominant_ms;
  out["dominant_share"] = dominant_share;
  return out;
}

// --- RuntimeStageSpan ---------------------------------------------------------------

RuntimeStageSpan::RuntimeStageSpan(RuntimeStageCallback& callback, std::size_t stage_index)
    : callback_(&callback), stage_index_(stage_index) {
  // When this throws, the constructor fails and no destructor runs, so a stage that was never
  // pushed is not popped. The span keeps a plain pointer: the callback must stay in place and
  // outlive it.
  callback_->begin_stage_(stage_index_);
}

RuntimeStageSpan::~RuntimeStageSpan() {
  if (!open_) return;
  try {
    close();
  } catch (const RuntimeStageStateError&) {
    // Only reachable when guards are torn down out of order; the stage stays open and
    // finish() reports it, which is where the caller looks for the result anyway.
  }
}

void RuntimeStageSpan::close() {
  if (!open_) return;
  // open_ is cleared only after this succeeds, so after a mismatch close() can be called again
  // once the inner stages are gone.
  callback_->end_stage_(stage_index_);
  open_ = false;
}

// --- RuntimeStageCallback -----------------------------------------------------------

RuntimeStageCallback::RuntimeStageCallback(StageClockNs clock_ns)
    : clock_ns_(std::move(clock_ns)), started_ns_(clock_ns_()), last_ns_(started_ns_) {}

RuntimeStageSpan RuntimeStageCallback::measure(std::string_view stage_name) {
  const std::optional<std::size_t> index = stage_index(stage_name);
  if (!index || *index == kOtherIndex) {
    throw std::invalid_argument("unknown runtime stage: " + std::string(stage_name));
  }
  // The span cannot be moved, so it is built directly in the caller's variable. Discarding the
  // result would close the stage at once.
  return RuntimeStageSpan(*this, *index);
}

// Stage A opened at 10, B inside it at 14, B closed at 20 and A at 25 gives A 4 + 5 = 9 and B 6.
// Time with an empty stack goes to no stage and ends up in "other". A clock that steps back adds 0
// instead of a negative interval.
void RuntimeStageCallback::charge_active_stage_(std::int64_t now_ns) {
  if (stack_size_ > 0) stage_ns_[stack_[stack_size_ - 1]] += std::max<std::int64_t>(0, now_ns - last_ns_);
  last_ns_ = now_ns;
}

void RuntimeStageCallback::begin_stage_(std::size_t index) {
  if (finished_) throw RuntimeStageStateError("runtime stage callback already finished");
  // The limit is on depth, not on distinct names: the same stage may be nested in itself, and
  // stack_ has only this many slots.
  if (stack_size_ >= RUNTIME_MEASURABLE_STAGE_COUNT) {
    throw RuntimeStageStateError("runtime stage nesting exceeds fixed stage count");
  }
  // Charging comes before the push, so the time up to now goes to the enclosing stage and not to
  // the new one.
  charge_active_stage_(clock_ns_());
  stack_[stack_size_++] = index;
}

void RuntimeStageCallback::end_stage_(std::size_t index) {
  // Checked before the clock or the stack is touched, so a mismatch changes nothing and the right
  // stage can still be closed.
  if (stack_size_ == 0 || stack_[stack_size_ - 1] != index) {
    throw RuntimeStageStateError("runtime stage exit mismatch: " + std::string(RUNTIME_STAGE_NAMES[index]));
  }
  charge_active_stage_(clock_ns_());
  --stack_size_;
}

RuntimeStageTiming RuntimeStageCallback::finish() {
  if (finished_) throw RuntimeStageStateError("runtime stage callback already finished");
  if (stack_size_ > 0) throw RuntimeStageStateError("runtime stage callback finished with active stage");
  const std::int64_t now = clock_ns_();
  // Set after the checks and the clock reading, so a call that throws leaves the timer unfinished.
  finished_ = true;

  const std::int64_t total_ns = std::max<std::int64_t>(0, now - started_ns_);
  std::int64_t stage_sum_ns = 0;
  for (std::int64_t ns : stage_ns_) stage_sum_ns += ns;
  std::array<std::int64_t, RUNTIME_STAGE_COUNT> per_stage{};
  std::copy(stage_ns_.begin(), stage_ns_.end(), per_stage.begin());
  // A pass of 30 ns with 15 ns in stages leaves 15 for "other". The clamp matters when the clock
  // stepped back and the stages add up to more than the total.
  per_stage[kOtherIndex] = std::max<std::int64_t>(0, total_ns - stage_sum_ns);

  // Strictly larger moves the choice, so ties go to the earlier stage.
  std::size_t dominant = 0;
  for (std::size_t i = 1; i < RUNTIME_STAGE_COUNT; ++i) {
    if (per_stage[i] > per_stage[dominant]) dominant = i;
  }

  RuntimeStageTiming timing;
  // Sums are kept in integer nanoseconds and turned into milliseconds only here, so no rounding
  // builds up within a pass.
  timing.total_ms = static_cast<double>(total_ns) / 1000000.0;
  for (std::size_t i = 0; i < RUNTIME_STAGE_COUNT; ++i)
    timing.stage_ms[i] = static_cast<double>(per_stage[i]) / 1000000.0;
  timing.stage_sum_ms = static_cast<double>(stage_sum_ns) / 1000000.0;
  timing.unattributed_ms = timing.stage_ms[kOtherIndex];
  timing.dominant_stage = std::string(RUNTIME_STAGE_NAMES[dominant]);
  timing.dominant_ms = static_cast<double>(per_stage[dominant]) / 1000000.0;
  // A fraction, not a percentage: 15 of 30 ns gives 0.5. The zero test avoids 0/0, which would be
  // NaN.
  timing.dominant_share =
      total_ns != 0 ? static_cast<double>(per_stage[dominant]) / static_cast<double>(total_ns) : 0.0;
  return timing;
}

// --- SessionRuntimeStageProfiler ----------------------------------------------------

SessionRuntimeStageProfiler::SessionRuntimeStageProfiler(double slow_threshold_ms, StageClockNs clock_ns,
                                                         AggregateIdSource aggregate_id_source)
    : slow_threshold_ms_(std::isnan(slow_threshold_ms) ? 0.0 : std::max(0.0, slow_threshold_ms)),
      clock_ns_(clock_ns ? std::move(clock_ns) : StageClockNs(steady_now_ns)),
      aggregate_id_source_(aggregate_id_source ? std::move(aggregate_id_source) : AggregateIdSource(random_uuid4_hex)) {
  reset();
}

// Clears the counters and allows a new summary; the threshold, the clock and the id source stay.
void SessionRuntimeStageProfiler::reset() {
  callback_count_ = 0;
  slow_callback_count_ = 0;
  total_cumulative_ms_ = 0.0;
  total_max_ms_ = 0.0;
  stage_cumulative_ms_.fill(0.0);
  stage_max_ms_.fill(0.0);
  dominant_counts_.fill(0);
  summary_emitted_ = false;
}

// The timer gets its own copy of the clock and no link back to the profiler, so its timing counts
// only once it is passed to record().
RuntimeStageCallback SessionRuntimeStageProfiler::begin_callback() const { return RuntimeStageCallback(clock_ns_); }

void SessionRuntimeStageProfiler::record(const RuntimeStageTiming& timing) {
  ++callback_count_;
  // Reaching the threshold exactly is slow, the same test as in format_slow(), so the count and
  // the slow lines agree.
  if (timing.total_ms >= slow_threshold_ms_) ++slow_callback_count_;
  total_cumulative_ms_ += timing.total_ms;
  total_max_ms_ = std::max(total_max_ms_, timing.total_ms);
  if (auto i = stage_index(timing.dominant_stage)) ++dominant_counts_[*i];
  for (std::size_t i = 0; i < RUNTIME_STAGE_COUNT; ++i) {
    stage_cumulative_ms_[i] += timing.stage_ms[i];
    stage_max_ms_[i] = std::max(stage_max_ms_[i], timing.stage_ms[i]);
  }
}

std::optional<std::string> SessionRuntimeStageProfiler::format_slow(const RuntimeStageTiming& timing) const {
  if (timing.total_ms < slow_threshold_ms_) return std::nullopt;
  std::string line = "client_runtime_stage_slow task=xplane_runtime_callback";
  line += " total_ms=" + f1(timing.total_ms);
  line += " stage_sum_ms=" + f1(timing.stage_sum_ms);
  line += " unattributed_ms=" + f1(timing.unattributed_ms);
  for (std::size_t i = 0; i < RUNTIME_STAGE_COUNT; ++i) {
    line.append(" ").append(RUNTIME_STAGE_NAMES[i]).append("_ms=").append(f1(timing.stage_ms[i]));
  }
  line += " dominant_stage=" + timing.dominant_stage;
  line += " dominant_ms=" + f1(timing.dominant_ms);
  line += " dominant_share=" + pyfloat::format_fixed(timing.dominant_share, 3);
  return line;
}

std::optional<std::string> SessionRuntimeStageProfiler::format_summary() {
  if (callback_count_ <= 0 || summary_emitted_) return std::nullopt;
  // Set before the id source runs; if that throws, the summary stays used up until reset().
  summary_emitted_ = true;
  const std::string id = aggregate_id_source_();
  // One line of totals plus one for each stage: stage index 0 is part 2/9 and index 7 is part 9/9.
  // The shared id ties the lines together in a log.
  const std::string parts = std::to_string(RUNTIME_STAGE_COUNT + 1);
  // At least 1 after the check above. Stage averages divide by all recorded passes, including
  // those in which the stage did not run.
  const auto count = static_cast<double>(callback_count_);

  std::string out = "client_runtime_stage_summary callbacks=" + std::to_string(callback_count_) +
                    " slow_callbacks=" + std::to_string(slow_callback_count_) +
                    " total_avg_ms=" + f1(total_cumulative_ms_ / count) + " total_max_ms=" + f1(total_max_ms_) +
                    " aggregate=" + id + " part=1/" + parts;
  for (std::size_t i = 0; i < RUNTIME_STAGE_COUNT; ++i) {
    const std::string name(RUNTIME_STAGE_NAMES[i]);
    out += "\nclient_runtime_stage_summary aggregate=" + id + " part=" + std::to_string(i + 2) + "/" + parts + " " +
           name + "_avg_ms=" + f1(stage_cumulative_ms_[i] / count) + " " + name + "_max_ms=" + f1(stage_max_ms_[i]) +
           " dominant_counts=" + name + ":" + std::to_string(dominant_counts_[i]);
  }
  return out;
}

std::string random_uuid4_hex() {
  // OpenSSL's generator, as every random identifier of the client; should it ever fail,
  // random_device (the kernel's getrandom() on Linux) still gives an id that differs.
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::random_device device;
    // Four words of four bytes each, lowest byte first, fill the 16 bytes.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      const std::uint32_t word = device();
      for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
    }
  }
  // The masks keep the random low bits: 0xFF becomes 0x4F here and 0xBF in the next step, so the
  // 13th hex digit is 4 and the 17th is 8, 9, a or b.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) {
    // High half first, so 0x4F is written as "4f".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

std::string random_uuid4_text() {
  // Draws a fresh id on each call, so it does not match one obtained earlier. The pieces of 8, 4,
  // 4, 4 and 12 digits use up all 32.
  const std::string hex = random_uuid4_hex();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

}  // namespace flyvane_v2::core
