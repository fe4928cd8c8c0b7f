/*
 * Finds the simulator's folder and resolves one airport code to the runway rows of the first
 * enabled pack whose apt.dat holds it. The resolver cleans the code, loads the pack order and
 * scans one file after another, stopping at the first hit even when that airport has no usable
 * runway row. The rows are then sorted, and two digests are made: a geometry fingerprint over the
 * sorted rows and a record hash over the airport's lines in file order. When no airport can be
 * reported, the result is built by failure() with a reason. Discovery is a separate step whose
 * result the caller passes in as the root.
 */
#include "flyvane_v2/core/runway/xplane_runway_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <system_error>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/utf8.hpp"
#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/runway/runway_canonical_json.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kXplaneSourceType = "xplane_effective_apt_dat";
constexpr std::string_view kXplaneAuthority = "observational_only_not_scoring";
constexpr std::string_view kFallbackRelativeValue = "GLOBAL_AIRPORTS_FALLBACK";
// scenery_packs.ini lines examined: twice the pack bound, headers and blanks included.
constexpr std::size_t kPackListLines = XPLANE_MAX_PACKS * 2;
constexpr std::uint64_t kTextFileMaxBytes = 64u * 1024u * 1024u;

// An entry whose status cannot be read counts as no regular file, so callers treat an error like a
// missing file. A link to a regular file passes.
bool xplane_is_regular_file(const fs::path& path) {
  platform::EntryStatus status;
  return platform::entry_status_following_links(path, status) == 0 && status.kind == platform::EntryKind::regular;
}

bool xplane_is_directory(const fs::path& path) {
  platform::EntryStatus status;
  return platform::entry_status_following_links(path, status) == 0 && status.kind == platform::EntryKind::directory;
}

// A whole small text file as UTF-8 (undecodable bytes replaced, a leading BOM dropped), or
// nullopt when it cannot be read.
std::optional<std::string> read_xplane_text(const fs::path& path) {
  atomic_file::ReadOptions options;
  options.max_bytes = kTextFileMaxBytes;
  // Links are accepted here to agree with the file checks above, which follow them; a linked list
  // or marker file is read like a plain one.
  options.refuse_links = false;
  auto bytes = atomic_file::read_file_safe(path, options);
  if (!bytes.ok()) return std::nullopt;
  std::string text = text::is_valid_utf8(*bytes) ? std::move(*bytes) : text::sanitize_utf8(*bytes);
  // With the BOM left in place, a pack entry on the first line would not match its keyword.
  if (text::starts_with(text, "\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

// fs::canonical needs the path to exist. The error_code form turns a missing or unreadable path
// into nullopt instead of an exception.
std::optional<fs::path> canonical_existing(const std::string& entry) {
  std::error_code ec;
  fs::path resolved = fs::canonical(fs::path(expand_user_path(entry)), ec);
  if (ec) return std::nullopt;
  return resolved;
}

// A real apt.dat line is a few hundred bytes; a longer one is cut here so that a damaged or
// hostile file cannot make one line take the memory and time of the whole file.
constexpr std::size_t kMaxAptLineBytes = 64u * 1024u;

// Reads a text file line by line: LF, CR LF and a lone CR end a line. Whole LF lines are
// read at once (their first kMaxAptLineBytes; the rest is skipped); a CR inside one splits
// it further.
class XplaneLineReader {
 public:
  explicit XplaneLineReader(const fs::path& path) : in_(path, std::ios::binary) {}
  [[nodiscard]] bool is_open() const { return in_.is_open(); }
  // next() returns false both at the end of the file and on a read error; this tells the two apart
  // afterwards.
  [[nodiscard]] bool failed() const { return in_.bad(); }

  // Gives one line per call, and reads a new chunk only when the last one is used up. For example,
  // "a\rb\r\n" is held as the chunk "a\rb\r" and comes out as "a" and then "b", with no empty line
  // after it.
  bool next(std::string& line) {
    if (!pending_) {
      if (!read_chunk()) return false;
      pos_ = 0;
      pending_ = true;
    }
    const std::size_t cr = chunk_.find('\r', pos_);
    if (cr == std::string::npos) {
      line.assign(chunk_, pos_);
      pending_ = false;
      return true;
    }
    line.assign(chunk_, pos_, cr - pos_);
    pos_ = cr + 1;
    // A CR that ends the chunk is a CR LF (or the file's last line end): nothing follows.
    if (pos_ == chunk_.size()) pending_ = false;
    return true;
  }

 private:
  // The next LF line into chunk_, cut at kMaxAptLineBytes; false at the end or on an error.
  bool read_chunk() {
    // getline sets failbit for a line that is too long, but also when it finds nothing at the end
    // of the file. The end test must therefore come before the fail test, or the end of the file
    // would be taken for an over-long line.
    in_.getline(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    const auto got = static_cast<std::size_t>(in_.gcount());
    if (in_.bad()) return false;
    if (in_.eof()) {  // the last line, without an LF
      chunk_.assign(buffer_.data(), got);
      return got != 0;
    }
    if (in_.fail()) {  // longer than the cap: keep its head, skip to its LF
      // A stream in the failed state extracts nothing, so the flag has to be cleared before
      // ignore() can skip the rest of the line.
      in_.clear();
      chunk_.assign(buffer_.data(), got);
      in_.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      return true;
    }
    chunk_.assign(buffer_.data(), got - 1);  // the LF was counted
    return true;
  }

  std::ifstream in_;
  std::vector<char> buffer_ = std::vector<char>(kMaxAptLineBytes + 1);  // one line and getline's NUL
  std::string chunk_;
  // First character of chunk_ not handed out yet; it counts only while pending_ is true.
  std::size_t pos_ = 0;
  // True while chunk_ still holds text for next(), which happens after a CR in the middle of it.
  bool pending_ = false;
};

// apt.dat is ASCII: tokens are split at ASCII white space only.
std::vector<std::string> apt_tokens(std::string_view line, std::size_t max_tokens = std::string::npos) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; };
  while (i < line.size() && tokens.size() < max_tokens) {
    while (i < line.size() && blank(line[i])) ++i;
    // White space at the end of the line leads here with no token left; going on would add an
    // empty one.
    if (i >= line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    tokens.emplace_back(line.substr(start, i - start));
  }
  return tokens;
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Infinities and NaN are refused here, so the range checks built on this function compare finite
// numbers only.
std::optional<double> xplane_finite(const std::string& token) {
  const auto value = pyfloat::parse_float_text(token);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<double> xplane_nonnegative(const std::string& token) {
  const auto value = xplane_finite(token);
  if (!value || *value < 0.0) return std::nullopt;
  return value;
}

// Both bounds are inclusive: with a bound of 90, the values 90 and -90 pass and 90.1 does not.
std::optional<double> xplane_in_range(const std::string& token, double bound) {
  const auto value = xplane_finite(token);
  if (!value || *value < -bound || *value > bound) return std::nullopt;
  return value;
}

// Characters outside the accepted set are dropped rather than refused, and the length is tested
// afterwards. So "09l" gives "09L" and "18T" gives "18", while a token with nothing usable gives
// nullopt.
std::optional<std::string> xplane_runway_name(const std::string& token) {
  std::string name;
  for (char c : text::to_upper(text::strip(token))) {
    if ((c >= '0' && c <= '9') || c == 'L' || c == 'R' || c == 'C' || c == 'W' || c == 'A' || c == 'B') name += c;
  }
  if (name.empty() || name.size() > 4) return std::nullopt;
  return name;
}

std::string runway_sort_text(const Json& record, const char* key) { return record.at(key).get<std::string>(); }

// Orders rows by their end names, compared as text, and then by coordinates. Rows equal in all of
// these compare as equivalent, and the stable sort leaves them in file order. The keys are read
// with at(), which throws when one is missing; parse_row_100 sets them all.
bool runway_sort_less(const Json& a, const Json& b) {
  for (const char* key : {"end1", "end2"}) {
    const std::string x = runway_sort_text(a, key);
    const std::string y = runway_sort_text(b, key);
    if (x != y) return x < y;
  }
  for (const char* key : {"end1_lat", "end1_lon", "end2_lat", "end2_lon"}) {
    const double x = a.at(key).get<double>();
    const double y = b.at(key).get<double>();
    if (x != y) return x < y;
  }
  return false;
}

// The clock counts seconds, and the fraction of a millisecond is cut off: 0.0129 s gives 12.
// `started` must come from the same clock.
std::int64_t xplane_elapsed_ms(double started, const iso_time::MonotonicClock& clock) {
  return static_cast<std::int64_t>(std::trunc((clock() - started) * 1000.0));
}

// Expects forward slashes, which load_packs puts in place before the call; a ".." between
// backslashes would not be seen as a component.
bool pack_entry_escapes(const std::string& value) {
  // A drive letter counts as absolute on every platform: such an entry names a place
  // outside the installation wherever it was written.
  if (value.size() >= 2 && value[1] == ':' && ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z'))) {
    return true;
  }
  if (fs::path(value).is_absolute()) return true;
  std::size_t start = 0;
  while (start <= value.size()) {
    // Whole components are compared, so "a/../b" is refused and "a..b" is not. On the last
    // component find() returns npos, which min() turns into the text's end; start then passes the
    // size and the loop stops.
    const std::size_t end = std::min(value.find('/', start), value.size());
    if (value.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

namespace xplane_apt {

// Values that are not text are written out first, and the length is tested after filtering: "
// k-sfo " gives "KSFO", and "a-b" gives "" because only two characters remain.
std::string safe_icao(const Json& value) {
  const std::string raw = value.is_null() ? std::string() : value.is_string() ? value.get<std::string>() : pyfloat::py_str(value);
  std::string code;
  for (char c : text::to_upper(text::strip(raw))) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) code += c;
  }
  return code.size() >= 3 && code.size() <= 8 ? code : std::string();
}

// The file in "Earth nav data" wins when a folder holds both.
std::optional<fs::path> apt_candidate(const fs::path& directory) {
  for (const fs::path& candidate : {directory / "Earth nav data" / "apt.dat", directory / "apt.dat"}) {
    if (xplane_is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// Builds the search order, in which an earlier position outranks a later one. Disabled packs and
// packs without an apt.dat stay in the list, so the caller must skip them. A missing or unreadable
// list file leaves just the fallbacks.
std::vector<Pack> load_packs(const fs::path& root) {
  std::vector<Pack> packs;
  const fs::path list_file = root / "Custom Scenery" / "scenery_packs.ini";
  if (xplane_is_regular_file(list_file)) {
    const std::string text = read_xplane_text(list_file).value_or(std::string());
    const auto lines = text::split_lines(text);
    for (std::size_t n = 0; n < lines.size() && n < kPackListLines; ++n) {
      const std::string line = text::strip(lines[n]);
      bool enabled = true;
      std::string value;
      // The blank is part of both keywords, so neither can match the other's lines. Stripping has
      // already removed a blank at the end, so a keyword with no value matches neither and the
      // line is skipped.
      if (text::starts_with(line, "SCENERY_PACK_DISABLED ")) {
        enabled = false;
        value = text::strip(std::string_view(line).substr(22));
      } else if (text::starts_with(line, "SCENERY_PACK ")) {
        value = text::strip(std::string_view(line).substr(13));
      } else {
        continue;
      }
      if (value.empty()) continue;
      // "Custom Scenery\X\" becomes "Custom Scenery/X", the form the escape check needs. A value
      // made of slashes alone ends up empty and is dropped, since joining it would name the
      // installation folder itself.
      value = text::strip_chars(text::replace_all(value, "\\", "/"), "/");
      if (value.empty() || pack_entry_escapes(value)) continue;
      Pack pack;
      // Counts the entries kept so far, not lines, so skipped lines leave no gaps.
      pack.priority = static_cast<std::int64_t>(packs.size());
      pack.enabled = enabled;
      pack.relative_value = value;
      pack.directory = root / value;
      pack.apt_dat = apt_candidate(pack.directory);
      // The match ignores case and may sit anywhere in the value. The class goes into the
      // fingerprint document, so the same rows under another class give another fingerprint.
      pack.source_class =
          text::casefold(value).find("global airports") != std::string::npos ? "global_airports" : "custom_apt_dat";
      packs.push_back(std::move(pack));
    }
  }
  std::set<std::string> known;
  for (const auto& pack : packs) {
    // Disabled packs are recorded too, so a fallback with the same path text does not bring back a
    // file that the list has switched off.
    if (pack.apt_dat) known.insert(pack.apt_dat->string());
  }
  for (const char* scenery : {"Custom Scenery", "Global Scenery"}) {
    const fs::path candidate = root / scenery / "Global Airports" / "Earth nav data" / "apt.dat";
    if (!xplane_is_regular_file(candidate) || known.count(candidate.string()) != 0) continue;
    Pack pack;
    pack.priority = static_cast<std::int64_t>(packs.size());
    pack.enabled = true;
    // Both fallbacks carry this fixed text, so both lead to the same source_relative_hash.
    pack.relative_value = std::string(kFallbackRelativeValue);
    pack.directory = root / scenery;
    pack.apt_dat = candidate;
    pack.source_class = "global_airports";
    packs.push_back(std::move(pack));
  }
  return packs;
}

// The two ends use the same layout nine tokens apart: name, latitude, longitude, displaced length
// and overrun at 8 to 12 for the first and at 17 to 21 for the second. One bad value among those
// read rejects the whole row, so a record never has missing keys.
std::optional<Json> parse_row_100(const std::vector<std::string>& parts, std::int64_t line_no) {
  if (parts.size() < 26) return std::nullopt;
  const auto width = xplane_finite(parts[1]);
  const auto surface = pyfloat::parse_int_text(parts[2]);
  const auto end1 = xplane_runway_name(parts[8]);
  const auto end1_lat = xplane_in_range(parts[9], 90.0);
  const auto end1_lon = xplane_in_range(parts[10], 180.0);
  const auto end1_displaced = xplane_nonnegative(parts[11]);
  const auto end1_overrun = xplane_nonnegative(parts[12]);
  const auto end2 = xplane_runway_name(parts[17]);
  const auto end2_lat = xplane_in_range(parts[18], 90.0);
  const auto end2_lon = xplane_in_range(parts[19], 180.0);
  const auto end2_displaced = xplane_nonnegative(parts[20]);
  const auto end2_overrun = xplane_nonnegative(parts[21]);
  if (!width || !surface || !end1 || !end1_lat || !end1_lon || !end1_displaced || !end1_overrun || !end2 ||
      !end2_lat || !end2_lon || !end2_displaced || !end2_overrun) {
    return std::nullopt;
  }
  Json record = Json::object();
  record["width_m"] = *width;
  record["surface"] = *surface;
  record["end1"] = *end1;
  record["end1_lat"] = *end1_lat;
  record["end1_lon"] = *end1_lon;
  record["end1_displaced_m"] = *end1_displaced;
  record["end1_overrun_m"] = *end1_overrun;
  record["end2"] = *end2;
  record["end2_lat"] = *end2_lat;
  record["end2_lon"] = *end2_lon;
  record["end2_displaced_m"] = *end2_displaced;
  record["end2_overrun_m"] = *end2_overrun;
  record["source_line"] = line_no;
  return record;
}

// Walks the file with two flags: `active` is true inside the wanted airport's section, and `found`
// stays true once that section has been seen. Reading stops at the next airport, so the rest of a
// large file is not read.
std::optional<AirportRead> read_airport(const fs::path& path, std::string_view icao) {
  XplaneLineReader reader(path);
  if (!reader.is_open()) return std::nullopt;
  AirportRead read;
  bool active = false;
  bool found = false;
  std::string raw;
  std::int64_t line_no = 0;
  while (reader.next(raw)) {
    ++line_no;
    // Reaching the cap is not an error: an airport found by then is returned with the rows read so
    // far.
    if (line_no > XPLANE_MAX_APT_LINES) break;
    // The BOM must go before the line is cut, or it would stick to the first token and hide its
    // code.
    if (line_no == 1 && text::starts_with(raw, "\xEF\xBB\xBF")) raw.erase(0, 3);
    if (!text::is_valid_utf8(raw)) raw = text::sanitize_utf8(raw);
    // Most lines belong to other airports: their first token decides, so only that is cut.
    std::vector<std::string> tokens = apt_tokens(raw, 1);
    if (tokens.empty()) continue;
    const std::string code = tokens.front();
    const bool header = code == "1" || code == "16" || code == "17";
    // Runway rows are cut in full only inside the wanted section; a row 100 of another airport
    // costs one token.
    if (header || (active && code == "100")) tokens = apt_tokens(raw);
    // The version is looked for in the first three lines only, and a later match among them
    // replaces an earlier one.
    if (line_no <= 3 && all_ascii_digits(code)) {
      const std::size_t first_nonzero = code.find_first_not_of('0');
      // Leading zeros do not count: "0012" is 12 and fails, "1100" passes. More than four
      // remaining digits pass on length alone, so std::stoi gets four at most and cannot overflow.
      const bool at_least_1000 = first_nonzero != std::string::npos &&
                                 (code.size() - first_nonzero > 4 || std::stoi(code.substr(first_nonzero)) >= 1000);
      if (at_least_1000) read.version = code;
    }
    if (header && tokens.size() >= 5) {
      const std::string airport = text::to_upper(text::strip(tokens[4]));
      // A further header with the same code does not end the section; its rows are added to those
      // already read.
      if (active && airport != icao) break;
      active = airport == icao;
      // An airport without a valid runway row still counts as found, which keeps the resolver from
      // moving on to a lower pack.
      found = found || active;
      if (active) {
        // At most six tokens of the header are kept, so text after the sixth does not affect
        // airport_record_hash.
        const std::size_t n = std::min<std::size_t>(tokens.size(), 6);
        read.bounded_lines.push_back(text::join(std::vector<std::string>(tokens.begin(), tokens.begin() + n), " "));
      }
      continue;
    }
    if (active && code == "100") {
      if (auto record = parse_row_100(tokens, line_no)) {
        // The text must be made before the record is moved away below. At this point the record
        // still has its source_line, unlike the rows used for the fingerprint.
        read.bounded_lines.push_back(runway_canonical_json(*record).value_or(std::string()));
        read.runways.push_back(std::move(*record));
      }
    }
  }
  // A read error discards even an airport already found, so a partial set of rows is not passed on
  // as complete.
  if (reader.failed() || !found) return std::nullopt;
  return read;
}

// Keeps the keys a reader needs to tell the outcome, with zero or empty values for the geometry.
// Stops before the scan leave files_inspected at its default of 0.
Json failure(std::string_view reason, double started, const iso_time::MonotonicClock& clock,
             std::string_view arrival_icao, std::int64_t files_inspected) {
  Json out = Json::object();
  out["source_type"] = kXplaneSourceType;
  out["source_status"] = "unavailable";
  out["limitation_reason"] = reason;
  out["arrival_icao"] = arrival_icao;
  out["geometry_fingerprint"] = "";
  out["geometry_fingerprint_version"] = XPLANE_FINGERPRINT_VERSION;
  out["raw_record_count"] = 0;
  out["raw_records"] = Json::array();
  out["files_inspected"] = files_inspected;
  out["resolver_elapsed_ms"] = xplane_elapsed_ms(started, clock);
  out["authority"] = kXplaneAuthority;
  out["safe_for_scoring"] = false;
  return out;
}

}  // namespace xplane_apt

std::optional<fs::path> discover_xplane_root() {
  std::vector<std::string> candidates;
  const auto local = platform::Env::get("LOCALAPPDATA");
  const fs::path marker_dir = local && !local->empty() ? fs::path(*local) : fs::path(expand_user_path("~/.x-plane"));
  for (const char* marker : {"x-plane_install_12.txt", "x-plane_install_11.txt"}) {
    const fs::path marker_path = marker_dir / marker;
    if (!xplane_is_regular_file(marker_path)) continue;
    const auto text = read_xplane_text(marker_path);
    if (!text) continue;
    for (const auto line : text::split_lines(*text)) {
      std::string entry = text::strip(line);
      if (!entry.empty()) candidates.push_back(std::move(entry));
    }
  }
  if (const auto root = platform::Env::get("FLYVANE_V2_XPLANE_ROOT"); root && !root->empty()) {
    // The setting goes in front after the marker files are read, so it takes one of the places
    // allowed below.
    candidates.insert(candidates.begin(), *root);
  }
  // The limit counts candidates tried, including those that do not resolve and repeated ones.
  for (std::size_t i = 0; i < candidates.size() && i < XPLANE_MAX_ROOT_CANDIDATES; ++i) {
    const auto resolved = canonical_existing(candidates[i]);
    if (resolved && xplane_is_directory(*resolved / "Custom Scenery")) return resolved;
  }
  return std::nullopt;
}

Json resolve_effective_airport(const fs::path& root, const Json& icao, const iso_time::MonotonicClock& clock) {
  const double started = clock();
  const std::string code = xplane_apt::safe_icao(icao);
  if (code.empty()) return xplane_apt::failure("invalid_icao", started, clock);
  // Links in the given root are resolved again, because a caller may pass a folder that did not
  // come from discover_xplane_root.
  const auto resolved = canonical_existing(root.string());
  if (!resolved || !xplane_is_directory(*resolved / "Custom Scenery")) {
    return xplane_apt::failure("xplane_root_unavailable", started, clock, code);
  }
  const std::vector<xplane_apt::Pack> packs = xplane_apt::load_packs(*resolved);
  std::int64_t inspected = 0;
  // The limit applies to positions in the list, so disabled packs use it up as well, and fallbacks
  // beyond it are not reached.
  for (std::size_t i = 0; i < packs.size() && i < XPLANE_MAX_PACKS; ++i) {
    const xplane_apt::Pack& pack = packs[i];
    if (!pack.enabled || !pack.apt_dat) continue;
    // Counted before the read, so a file that cannot be read or lacks the airport is included.
    ++inspected;
    auto read = xplane_apt::read_airport(*pack.apt_dat, code);
    if (!read) continue;
    // Exactly 64 rows pass. Above that the search ends instead of trying the next pack, because a
    // lower pack's rows are not the ones in effect.
    if (read->runways.size() > XPLANE_MAX_RUNWAYS) {
      return xplane_apt::failure("runway_record_limit", started, clock, code, inspected);
    }
    std::vector<Json> runways(read->runways.begin(), read->runways.end());
    // Sorting keeps the fingerprint the same when the file merely lists the runways in another
    // order.
    std::stable_sort(runways.begin(), runways.end(), runway_sort_less);
    Json raw_records = Json::array();
    Json fingerprint_runways = Json::array();
    for (const Json& record : runways) {
      raw_records.push_back(record);
      Json stripped = record;
      // Line numbers move when other parts of the file are edited, so they are left out of the
      // fingerprint but kept in raw_records.
      stripped.erase("source_line");
      fingerprint_runways.push_back(std::move(stripped));
    }
    Json document = Json::object();
    document["fingerprint_version"] = XPLANE_FINGERPRINT_VERSION;
    document["source_class"] = pack.source_class;
    document["apt_dat_format_version"] = read->version;
    document["arrival_icao"] = code;
    document["runways"] = std::move(fingerprint_runways);

    Json mtime_day;
    platform::EntryStatus status;
    if (platform::entry_status_following_links(*pack.apt_dat, status) == 0) {
      // Rounds down to the start of the UTC day. Division in C++ cuts toward zero, so times before
      // 1970 need the extra step: -1 gives day 0, then -1, and so -86400; 100000 gives 86400. If
      // the status cannot be read, the value stays null.
      std::int64_t day = status.mtime_sec / 86400;
      if (status.mtime_sec % 86400 < 0) --day;
      mtime_day = day * 86400;
    }
    // Upper and lower case and the slash direction are evened out first, so two spellings of one
    // entry give the same hash. The name leaves this function only as that digest.
    const std::string relative = text::sanitize_utf8(text::casefold(text::replace_all(pack.relative_value, "\\", "/")));

    Json out = Json::object();
    out["source_type"] = kXplaneSourceType;
    out["source_status"] = runways.empty() ? "airport_without_land_runways" : "available";
    out["source_class"] = pack.source_class;
    out["apt_dat_format_version"] = read->version;
    out["arrival_icao"] = code;
    out["geometry_fingerprint"] = runway_canonical_sha256(document);
    out["geometry_fingerprint_version"] = XPLANE_FINGERPRINT_VERSION;
    out["source_relative_hash"] = sha256_hex(relative);
    out["source_file_mtime_day_epoch"] = std::move(mtime_day);
    out["raw_record_count"] = static_cast<std::int64_t>(runways.size());
    out["raw_records"] = std::move(raw_records);
    out["airport_record_hash"] = sha256_hex(text::join(read->bounded_lines, "\n"));
    out["files_inspected"] = inspected;
    out["visual_overlay_above_effective_apt"] = nullptr;
    out["resolver_elapsed_ms"] = xplane_elapsed_ms(started, clock);
    out["authority"] = kXplaneAuthority;
    out["safe_for_scoring"] = false;
    return out;
  }
  // Also reached when files that might hold the airport could not be read, since a failed read
  // moves on to the next pack.
  return xplane_apt::failure("airport_not_found", started, clock, code, inspected);
}

}  // namespace flyvane_v2::core
