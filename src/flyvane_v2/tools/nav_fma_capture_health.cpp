/*
 * Turns NAV/FMA probe captures, stored as JSON-lines parts, into a raw health report. analyze
 * collects the paths and gives them to a Pass, which checks and hashes each part and folds its
 * lines into contexts keyed by session, scope, profile and three generations. Malformed lines
 * become issues and reading goes on, while unsuitable files and exceeded line limits throw and end
 * the analysis. After the last part the Pass checks part numbering and then grades every catalogue
 * candidate in every context, in that order because the completeness verdict depends on the
 * issues. The report goes either to a size-limited sidecar that must not exist yet or to the
 * command line's output.
 */
#include "flyvane_v2/tools/nav_fma_capture_health.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "flyvane_v2/base/command_line.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/tools/nav_fma_probe_analysis.hpp"
#include "flyvane_v2/tools/tool_main.hpp"

namespace flyvane_v2::tools::nav_fma_capture_health {

namespace {

namespace fs = std::filesystem;

// Counters taken from session-end lines. Any of them above zero keeps the context from being
// reported as a complete capture.
constexpr std::array<const char*, 4> kDropCounters{"scope_queue_dropped", "scope_file_dropped", "scope_marker_dropped",
                                                   "terminal_event_dropped"};

[[noreturn]] void value_error(const char* message) { throw std::invalid_argument(message); }

[[noreturn]] void system_failure(int err, const fs::path& path) {
  throw std::system_error(err, std::generic_category(), path.string());
}

// One shared null with static lifetime, so field can return a reference even when the key is
// absent.
const Json kNull;

// An absent key and an explicit null look the same to the caller. Where the difference matters,
// handle_line asks contains instead.
const Json& field(const Json& object, std::string_view key) {
  const auto at = object.find(key);
  return at == object.end() ? kNull : *at;
}

bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// A JSON integer not below 0 that fits the nanosecond clock.
std::optional<std::int64_t> counter_value(const Json& value) {
  // Unsigned values are tested first because one above the signed maximum, such as
  // 9223372036854775808, would not survive the conversion. Fractions, and floats with a whole
  // value such as 5.0, end in nullopt.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(v);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0) return v;
  }
  return std::nullopt;
}

bool finite_number(const Json& value) {
  return value.is_number() && (!value.is_number_float() || std::isfinite(value.get<double>()));
}

// Streams a part in reads of at most MAX_LINE_BYTES + 1 bytes, each ending at a line feed
// where one comes first.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // False at the end of the file.
  bool next(std::string& line, const fs::path& path) {
    line.clear();
    // One byte above the limit lets read_part tell an overlong line from one that just fits, while
    // memory stays bounded. The limit counts the line feed.
    constexpr std::size_t kMost = MAX_LINE_BYTES + 1;
    while (line.size() < kMost) {
      if (pos_ == buffer_.size()) {
        if (!fill(path)) break;
      }
      const std::size_t room = kMost - line.size();
      const std::size_t available = std::min(room, buffer_.size() - pos_);
      const char* start = buffer_.data() + pos_;
      const void* feed = std::memchr(start, '\n', available);
      const std::size_t take = feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) + 1
                                               : available;
      line.append(start, take);
      pos_ += take;
      if (feed != nullptr) break;
    }
    // A last line without a line feed is still returned. An empty string can mean just the end of
    // the file, since a blank line holds its line feed.
    return !line.empty();
  }

 private:
  bool fill(const fs::path& path) {
    // A short read shrinks the buffer to the bytes received, so it must regain its full size
    // before each read. At the end of the file it becomes empty, with pos_ equal to its size, and
    // a further call reads again.
    buffer_.resize(65536);
    pos_ = 0;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      // A read interrupted by a signal has delivered nothing and is simply repeated.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) system_failure(errno, path);
      buffer_.resize(static_cast<std::size_t>(got));
      return got > 0;
    }
  }

  // Borrowed: read_part holds the owning descriptor, which must stay open as long as the reader is
  // used.
  int fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
};

// Incremental SHA-256, so a part is hashed while it is read and need not be held in memory. hex
// finalises the context, so it has to be called once, after the last update.
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
  }
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &size);
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
      out += kHex[digest[i] >> 4];
      out += kHex[digest[i] & 15];
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// "(.+)_part(\d+)\.jsonl" over the whole name, the number taken from the last "_part"
// that fits; numbers past the part bound are kept as a bound breaker.
std::optional<std::pair<std::string, std::int64_t>> part_number(const std::string& name) {
  const std::string suffix = ".jsonl";
  if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  const std::string stem = name.substr(0, name.size() - suffix.size());
  // Requiring a position above 0 keeps the prefix non-empty, and the digits must reach the end of
  // the stem. "a_part1_part2.jsonl" gives prefix "a_part1" and number 2, while "_part2.jsonl"
  // gives nothing.
  for (std::size_t at = stem.rfind("_part"); at != std::string::npos && at > 0; at = stem.rfind("_part", at - 1)) {
    const std::string digits = stem.substr(at + 5);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    std::int64_t number = 0;
    // Capping after every digit keeps a long run of digits from overflowing. Leading zeros vanish,
    // so "_part0002" counts as 2.
    for (char c : digits) number = std::min<std::int64_t>(number * 10 + (c - '0'), 1000000);
    return std::make_pair(stem.substr(0, at), number);
  }
  return std::nullopt;
}

// The key holds the six identity fields in the order handle_line gathers them; the record is the
// JSON object that ends up in the report.
struct Context {
  std::array<Json, 6> key;
  Json record;
};

// Good for a single run, because run moves the files and context records out of the members. It
// keeps a reference to the catalogue, which must outlive it.
class Pass {
 public:
  explicit Pass(const Catalogue& catalogue) : catalogue_(catalogue) {
    // For a repeated candidate id emplace keeps the first row, so later lines resolve to that one.
    for (std::size_t i = 0; i < catalogue.size(); ++i) by_id_.emplace(catalogue[i].candidate_id, i);
  }

  Json run(std::vector<fs::path> paths) {
    nav_fma_probe_analysis::sort_in_part_order(paths);
    for (const fs::path& path : paths) read_part(path);
    // Has to finish before the contexts are graded: an issue added here must already be in the
    // list when finish decides on capture_complete.
    for (const auto& [prefix, numbers] : groups_) {
      std::vector<std::int64_t> sorted = numbers;
      std::sort(sorted.begin(), sorted.end());
      // The sorted numbers must be exactly 1 to n with n at most 3. {1, 2} passes; {1, 3} fails at
      // the second place, {1, 1} fails as a duplicate, and {1, 2, 3, 4} fails on its largest
      // number. back() is valid because a group is created together with its first number.
      bool whole = sorted.back() <= 3;
      for (std::size_t i = 0; i < sorted.size() && whole; ++i) whole = sorted[i] == static_cast<std::int64_t>(i) + 1;
      if (!whole) issue(prefix + ":missing_or_excess_parts");
    }
    Json contexts = Json::array();
    for (Context& context : contexts_) {
      finish(context.record);
      contexts.push_back(std::move(context.record));
    }
    Json document = Json::object();
    document["schema"] = SCHEMA;
    document["authority"] = "RAW_ONLY";
    document["files"] = std::move(files_);
    Json issues = Json::array();
    for (const std::string& text : issues_) issues.push_back(text);
    document["issues"] = std::move(issues);
    document["contexts"] = std::move(contexts);
    // Fixed values, like the scoring flag after it: nothing found in a capture can turn this
    // report into a decoded or scored result.
    document["proven_decoded_modes"] = Json::array();
    document["scoring_enabled"] = false;
    return document;
  }

 private:
  void issue(std::string text) {
    // Texts beyond the cap are dropped, but the list is not empty by then, so the capture still
    // counts as incomplete.
    if (issues_.size() < MAX_ISSUES) issues_.push_back(std::move(text));
  }

  void read_part(const fs::path& path) {
    // Examined through the link test, then opened without following or blocking and
    // checked again on the descriptor: a FIFO or a file swapped in meanwhile is refused.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || !S_ISREG(info.st_mode) ||
        info.st_size > MAX_PART_BYTES) {
      value_error("unsafe_or_oversized_part");
    }
    posix_io::UniqueFd fd;
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. O_NOFOLLOW makes a link
    // in the last path component fail with ELOOP, which is reported like the link refusal above.
    if (const int err = posix_io::open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, fd); err != 0) {
      if (err == ELOOP) value_error("unsafe_or_oversized_part");
      system_failure(err, path);
    }
    // Overwrites the earlier result, so the size check and the reported byte count describe the
    // file actually opened.
    if (::fstat(fd.get(), &info) != 0) system_failure(errno, path);
    if (!S_ISREG(info.st_mode) || info.st_size > MAX_PART_BYTES) value_error("unsafe_or_oversized_part");

    const std::string name = path.filename().string();
    // A file whose name does not fit the part pattern is still read and listed; it just takes no
    // part in the numbering check.
    if (auto numbered = part_number(name)) {
      auto group = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g.first == numbered->first; });
      if (group == groups_.end()) {
        groups_.emplace_back(numbered->first, std::vector<std::int64_t>{});
        group = groups_.end() - 1;
      }
      group->second.push_back(numbered->second);
    }
    Json file = Json::object();
    file["name"] = name;
    file["bytes"] = static_cast<std::int64_t>(info.st_size);

    Digest digest;
    LineReader reader(fd.get());
    std::string line;
    // Starts anew for every part, so time order is enforced within a part and not between parts.
    // With -1 a first timestamp of 0 is accepted.
    std::int64_t previous = -1;
    for (std::size_t index = 0; reader.next(line, path); ++index) {
      // Fed the raw line including its line feed, so after the last line the digest equals the
      // SHA-256 of all bytes read from the part.
      digest.update(line);
      // Exceeding a limit abandons the whole analysis, unlike a bad line. A part may hold exactly
      // MAX_LINES lines; the next one throws.
      if (index == MAX_LINES || line.size() > MAX_LINE_BYTES) value_error("line_limit");
      if (const char* kind = handle_line(line, previous)) {
        issue(name + ":" + std::to_string(index + 1) + ":" + kind);
      }
    }
    file["sha256"] = digest.hex();
    files_.push_back(std::move(file));
  }

  // Finds or creates the entry. A new one holds nothing but the dataref, so users must test for
  // every other key before reading it.
  Json& candidate_record(Json& candidates, const std::string& id, const std::string& dataref) {
    auto at = candidates.find(id);
    if (at != candidates.end()) return *at;
    Json record = Json::object();
    record["dataref"] = dataref;
    candidates[id] = std::move(record);
    return candidates[id];
  }

  // Null when the line is good; else the kind that makes it a bad line.
  const char* handle_line(const std::string& line, std::int64_t& previous) {
    // A line refused late keeps what its earlier steps recorded. One with a bad raw_value, for
    // instance, has already created or advanced its context and may have added a flight id.
    pyjson::ParseOptions options;
    options.allow_bom = true;  // read as bytes, a leading BOM marks the encoding
    pyjson::ParseResult parsed = pyjson::parse(line, options);
    if (!parsed.ok()) {
      return parsed.error().kind_name == "UnicodeDecodeError" ? "UnicodeDecodeError" : "JSONDecodeError";
    }
    const Json& event = *parsed;
    if (!event.is_object()) return "TypeError";
    if (!event.contains("monotonic_ns")) return "KeyError";
    const std::optional<std::int64_t> ns = counter_value(event.at("monotonic_ns"));
    // Equal timestamps pass. After 100, a line at 99 is refused and leaves the mark at 100,
    // whereas a line refused further down has already moved the mark.
    if (!ns || *ns < previous) return "ValueError";  // monotonic_order
    previous = *ns;

    // Copies, with null for absent fields. The order must match the loops below, which treat the
    // first three as texts and the last three as generations.
    std::array<Json, 6> key{field(event, "probe_session_id"),  field(event, "retention_scope_id"),
                            field(event, "resolved_profile"),  field(event, "source_generation"),
                            field(event, "identity_generation"), field(event, "profile_generation")};
    // Refuses a missing or empty session id. A truthy value that is not text, such as 5, passes
    // here and is caught by the loop that follows.
    if (!pyjson::truthy(key[0])) return "ValueError";  // identity
    for (std::size_t i = 0; i < 3; ++i) {
      if (!key[i].is_null() && (!key[i].is_string() || text::code_point_count(key[i].get<std::string>()) > 128)) {
        return "ValueError";  // identity
      }
    }
    for (std::size_t i = 3; i < 6; ++i) {
      if (key[i].is_null()) continue;
      const std::optional<std::int64_t> value = counter_value(key[i]);
      if (!value || *value > 2147483647) return "ValueError";  // generation
    }

    // All six fields must be equal, and null equals null, so lines that lack the same optional
    // field share a context. A changed generation opens a new one.
    auto found = std::find_if(contexts_.begin(), contexts_.end(), [&](const Context& c) { return c.key == key; });
    if (found == contexts_.end()) {
      // At the limit just the lines that would open another context are refused; those of known
      // contexts are still counted.
      if (contexts_.size() >= MAX_CONTEXTS) return "ValueError";  // context_limit
      Json identity = Json::object();
      identity["probe_session"] = key[0];
      identity["scope"] = key[1];
      identity["profile"] = key[2];
      identity["source_generation"] = key[3];
      identity["identity_generation"] = key[4];
      identity["profile_generation"] = key[5];
      Json record = Json::object();
      record["identity"] = std::move(identity);
      record["last_ns"] = *ns;
      record["candidates"] = Json::object();
      record["markers"] = Json::array();
      record["marker_count"] = 0;
      record["drops"] = Json::object();
      record["terminal"] = false;
      record["flight_ids"] = Json::array();
      record["addon_version"] = "UNKNOWN";
      record["simulator_version"] = "UNKNOWN";
      // Taken from the line that opens the context and not updated by later ones.
      record["client_version"] = event.contains("client_version") ? event.at("client_version") : Json("UNKNOWN");
      record["source_instance_id"] =
          event.contains("source_instance_id") ? event.at("source_instance_id") : Json("UNKNOWN");
      contexts_.push_back(Context{std::move(key), std::move(record)});
      // The iterator has to be set again because push_back can reallocate the vector.
      found = contexts_.end() - 1;
    }
    Json& record = found->record;
    // Parts are not ordered against each other, so a later part may begin at an earlier time; the
    // maximum keeps the context's end from moving back.
    record["last_ns"] = std::max(record["last_ns"].get<std::int64_t>(), *ns);

    const Json& flight = field(event, "operational_flight_id");
    if (pyjson::truthy(flight)) {
      // Cut before the comparison, so two ids that agree in their first 128 code points are stored
      // once. At most four distinct ids are kept.
      const std::string cut = text::truncate_code_points(pyjson::text_form(flight, pyjson::TextRule::as_str), 128);
      Json& ids = record["flight_ids"];
      if (ids.size() < 4 && std::none_of(ids.begin(), ids.end(), [&](const Json& id) { return id == cut; })) {
        ids.push_back(cut);
      }
    }

    const Json& type = field(event, "event_type");
    if (is_text(type, "MARKER")) {
      // Counts every marker although the list stops at 64: after 70 markers the count is 70 and
      // the list holds 64.
      record["marker_count"] = record["marker_count"].get<std::int64_t>() + 1;
      if (record["markers"].size() < 64) {
        Json marker = Json::object();
        marker["monotonic_ns"] = *ns;
        marker["label"] =
            event.contains("marker_type")
                ? text::truncate_code_points(pyjson::text_form(event.at("marker_type"), pyjson::TextRule::as_str), 64)
                : std::string();
        marker["authority"] = "OPERATOR_OBSERVATION_ONLY";
        record["markers"].push_back(std::move(marker));
      }
    }

    if (is_text(type, "SESSION_END") || is_text(type, "FLIGHT_SESSION_END")) {
      record["terminal"] = true;
      Json& drops = record["drops"];
      for (const char* name : kDropCounters) {
        // Only counters the line carries: an absent one adds no key.
        if (!event.contains(name)) continue;
        const std::optional<std::int64_t> value = counter_value(event.at(name));
        // A counter that is negative or not an integer is passed over without an issue.
        if (!value) continue;
        const std::int64_t current = drops.contains(name) ? drops[name].get<std::int64_t>() : 0;
        // Keeps the largest value reported: 2, then 5, then 3 leaves 5.
        drops[name] = std::max(current, *value);
      }
    }

    const Json& candidate_id = field(event, "candidate_id");
    if (candidate_id.is_array() || candidate_id.is_object()) return "TypeError";
    if (candidate_id.is_string()) {
      const auto row = by_id_.find(candidate_id.get<std::string>());
      // An id outside the catalogue is ignored without an issue. For a known one, value and
      // dataref are checked before the record is touched, so a refused line creates no candidate
      // entry.
      if (row != by_id_.end()) {
        const Json& raw = field(event, "raw_value");
        if (!finite_number(raw)) return "ValueError";  // raw_value
        const std::string& dataref = catalogue_[row->second].dataref;
        if (!is_text(field(event, "dataref"), dataref)) return "ValueError";  // dataref_mismatch
        Json& health = candidate_record(record["candidates"], row->first, dataref);
        // Each key is tested separately because a heartbeat may have created the entry with just
        // its dataref and last_ns.
        if (!health.contains("first_ns")) health["first_ns"] = *ns;
        if (!health.contains("last_ns")) health["last_ns"] = *ns;
        if (!health.contains("last_value")) health["last_value"] = raw;
        if (!health.contains("nonzero")) health["nonzero"] = false;
        if (!health.contains("transitions")) health["transitions"] = Json::array();
        if (!health.contains("transition_count")) health["transition_count"] = 0;
        if (is_text(type, "CHANGE")) {
          health["transition_count"] = health["transition_count"].get<std::int64_t>() + 1;
          if (health["transitions"].size() < MAX_TRANSITIONS) {
            const Json& previous_value = field(event, "previous_value");
            Json transition = Json::object();
            transition["monotonic_ns"] = *ns;
            // A previous value that is missing or not a finite number is stored as null, and the
            // transition still counts.
            transition["from"] = finite_number(previous_value) ? previous_value : Json(nullptr);
            transition["to"] = raw;
            health["transitions"].push_back(std::move(transition));
          }
        }
        health["last_ns"] = *ns;
        health["last_value"] = raw;
        // Once true it stays true: raw values 0, 3, 0 end with last_value 0 and nonzero true.
        health["nonzero"] = health["nonzero"].get<bool>() || raw.get<double>() != 0.0;
      }
    }

    if (is_text(type, "SOURCE_HEARTBEAT")) {
      const Json& observed = field(event, "observed_candidate_ids");
      std::vector<Json> elements;
      if (observed.is_array()) {
        // At most as many elements as the catalogue has rows are examined, which bounds the work a
        // single line can cause.
        for (std::size_t i = 0; i < observed.size() && i < catalogue_.size(); ++i) elements.push_back(observed[i]);
      } else if (observed.is_string()) {
        // A text is taken character by character, as a sequence.
        const std::u32string chars = text::to_u32(observed.get<std::string>());
        for (std::size_t i = 0; i < chars.size() && i < catalogue_.size(); ++i) {
          elements.emplace_back(text::from_u32(chars.substr(i, 1)));
        }
      } else if (pyjson::truthy(observed)) {
        return "TypeError";
      }
      for (const Json& element : elements) {
        // Ids ahead of the offending element have already been refreshed when the line is refused.
        if (element.is_array() || element.is_object()) return "TypeError";
        if (!element.is_string()) continue;
        const auto row = by_id_.find(element.get<std::string>());
        if (row == by_id_.end()) continue;
        // A heartbeat proves presence without a value. It moves last_ns alone, which finish
        // reports as OBSERVED_NO_VALUE if no value line was accepted for the candidate.
        candidate_record(record["candidates"], row->first, catalogue_[row->second].dataref)["last_ns"] = *ns;
      }
    }
    return nullptr;
  }

  void finish(Json& record) {
    Json& candidates = record["candidates"];
    const std::int64_t context_last = record["last_ns"].get<std::int64_t>();
    for (const core::nav_fma_probe::ProbeCandidate& row : catalogue_) {
      // Adds an entry for every catalogue row not yet present, so candidates that did not appear
      // are listed as NOT_OBSERVED.
      Json& health = candidate_record(candidates, row.candidate_id, row.dataref);
      const bool seen = health.contains("last_ns");
      // Age is measured against the last time seen in the same context, not the clock, so
      // analysing an old capture again gives the same result.
      const std::int64_t age = seen ? context_last - health["last_ns"].get<std::int64_t>() : 0;
      // The first matching state wins, so staleness outranks any value. last_value has to be
      // tested before nonzero is read, because a heartbeat-only entry has neither key.
      const char* state = !seen                           ? "NOT_OBSERVED"
                          : age > STALE_NS                ? "STALE"
                          : !health.contains("last_value") ? "OBSERVED_NO_VALUE"
                          : health["nonzero"].get<bool>()  ? "OBSERVED_RAW"
                                                           : "OBSERVED_ZERO_PRESENCE_UNPROVEN";
      const std::int64_t counted = health.contains("transition_count") ? health["transition_count"].get<std::int64_t>() : 0;
      const auto kept =
          health.contains("transitions") ? static_cast<std::int64_t>(health["transitions"].size()) : std::int64_t{0};
      health["state"] = state;
      health["age_sec"] = seen ? Json(static_cast<double>(age) / 1000000000.0) : Json(nullptr);
      health["semantic_authority"] = "NOT_VERIFIED";
      health["transitions_truncated"] = counted > kept;
    }
    // Issues are shared by the whole pass, so one bad line in any part makes every context
    // incomplete. A context also needs a session-end line and no drop counter above zero; absent
    // counters do not count against it.
    bool clean = record["terminal"].get<bool>() && issues_.empty();
    for (const auto& [name, value] : record["drops"].items()) clean = clean && value.get<std::int64_t>() <= 0;
    record["capture_complete"] = clean;
    record["promotion_eligible"] = false;
  }

  const Catalogue& catalogue_;
  std::unordered_map<std::string, std::size_t> by_id_;
  std::vector<Context> contexts_;
  std::vector<std::string> issues_;
  Json files_ = Json::array();
  std::vector<std::pair<std::string, std::vector<std::int64_t>>> groups_;
};

// Empties the transition lists but keeps the counts. An entry with three stored transitions ends
// with an empty list, a count of 3 and transitions_truncated set.
void trim_transitions(Json& document) {
  document["analysis_truncated"] = true;
  for (Json& context : document["contexts"]) {
    for (auto& [id, health] : context["candidates"].items()) {
      health["transitions"] = Json::array();
      const std::int64_t counted = health.contains("transition_count") ? health["transition_count"].get<std::int64_t>() : 0;
      health["transitions_truncated"] = counted > 0;
    }
  }
}

// Creates `path` holding `text`, or fails without touching an existing file: the text is
// written and synced under a temporary name first, then linked to its name.
void create_exclusively(const fs::path& path, const std::string& text) {
  static std::atomic<std::uint64_t> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // Placed in the target's own directory because a hard link cannot cross file systems. Process
  // id, clock and counter together keep concurrent writers from choosing the same name.
  const fs::path temporary = path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) +
                                                   "." + std::to_string(stamp) + "." + std::to_string(++counter) + ".tmp");
  posix_io::UniqueFd fd;
  if (const int err = posix_io::open_file(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, fd, 0644); err != 0) {
    system_failure(err, temporary);
  }
  // The first error is kept and the remaining steps are skipped, so the final name is linked just
  // after the text was written, synced and closed without error.
  int err = posix_io::write_all(fd.get(), text);
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (err == 0) err = fd.close_checked();
  // Unlike a rename, link fails with EEXIST when the target exists, so an earlier report is not
  // replaced.
  if (err == 0 && ::link(temporary.c_str(), path.c_str()) != 0) err = errno;
  ::unlink(temporary.c_str());
  if (err != 0) system_failure(err, err == EEXIST ? path : temporary);
  // The result is dropped on purpose: the report already has its name, so a failed directory sync
  // does not turn the call into a failure.
  static_cast<void>(posix_io::fsync_directory(path.parent_path()));
}

}  // namespace

Json analyze(const PathSource& paths, const Catalogue& catalogue) {
  std::vector<fs::path> taken;
  // Takes at most one path more than the limit, enough to detect an excess without draining a long
  // source. No part is opened until the count has been accepted.
  while (taken.size() <= MAX_FILES) {
    std::optional<fs::path> next = paths();
    if (!next) break;
    taken.push_back(std::move(*next));
  }
  if (taken.size() > MAX_FILES) value_error("capture_file_limit");
  return Pass(catalogue).run(std::move(taken));
}

Json analyze(const std::vector<fs::path>& paths, const Catalogue& catalogue) {
  std::size_t next = 0;
  return analyze([&]() -> std::optional<fs::path> {
    if (next == paths.size()) return std::nullopt;
    return paths[next++];
  }, catalogue);
}

std::string scope_prefix(std::string_view session, std::string_view scope) {
  return "nav_fma_probe_" + std::string(session) + "_" + std::string(scope);
}

fs::path write_scope_report(const fs::path& output_dir, std::string_view session, std::string_view scope,
                            const Catalogue& catalogue) {
  const std::string prefix = scope_prefix(session, scope);
  // The sidecar's own name ends in "_health.json", so it does not match the part pattern used
  // here.
  Json document = analyze(nav_fma_probe_analysis::matching_entries(output_dir, prefix + "_part", ".jsonl"), catalogue);
  const fs::path sidecar = output_dir / (prefix + "_health.json");
  std::string text = serialise(document, false);
  // The transitions are dropped once, and just when the full report is too large. If the trimmed
  // text is still over the limit the call throws and writes nothing.
  if (text.size() > SIDECAR_MAX_BYTES) {
    trim_transitions(document);
    text = serialise(document, false);
    if (text.size() > SIDECAR_MAX_BYTES) value_error("sidecar_size_limit");
  }
  // A second report for the same session and scope in this folder fails here and leaves the first
  // as it was.
  create_exclusively(sidecar, text);
  return sidecar;
}

fs::path ScopeReportWriter::write_scope_report(const fs::path& output_dir, const std::string& probe_session_id,
                                               const std::string& scope_id) {
  // Qualified because the member's own name would otherwise hide the free function.
  return nav_fma_capture_health::write_scope_report(output_dir, probe_session_id, scope_id);
}

int main(const std::vector<std::string>& args, const std::string& prog, std::FILE* out, std::FILE* err) {
  cli::Parser parser;
  parser.description = "Qualify a local NAV/FMA probe capture; never decodes a cockpit mode";
  parser.positionals = {{"artifact", "a capture folder or one part file", cli::ValueType::kText}};
  const cli::Outcome parsed = cli::parse(parser, args, prog);
  // No values means the parser has already settled the outcome, so its text and exit status are
  // passed on and nothing is analysed.
  if (!parsed.values) return write_exit(parsed.exit, out, err);
  return run_printing_json(out, err, [&] {
    // Prints the analysis instead of writing a sidecar, so the sidecar size limit and its trimming
    // do not apply here.
    return analyze(nav_fma_probe_analysis::artifact_parts(parsed.values->positional("artifact")));
  });
}

}  // namespace flyvane_v2::tools::nav_fma_capture_health
