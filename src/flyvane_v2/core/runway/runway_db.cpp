/*
 * Reads runway CSV files into an in-memory database keyed by airport code and runway ident, and
 * answers geometry and airport-centre lookups from it. A load runs from file checks through
 * decoding and record splitting to one of two row parsers, chosen by the header's columns, which
 * store geometries and hand back counts and warnings. Bad rows are skipped with a warning, while a
 * file that cannot be used or gives no runway becomes a failed result carrying an error text.
 * Around this sits a chain of sources: an override path, then the bundled file, then the bundled
 * sample, with earlier failures kept in the result.
 */
#include "flyvane_v2/core/runway/runway_db.hpp"

#include <cmath>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/utf8.hpp"
#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/core/app/runtime_paths.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::core {

namespace fs = std::filesystem;

namespace {

// A runway file far beyond any real database is refused rather than read into memory.
constexpr std::uint64_t kRunwayCsvMaxBytes = 256u * 1024u * 1024u;
// The CSV reader's bound on one field, as spreadsheet-dialect readers keep one.
constexpr std::size_t kRunwayCsvFieldLimit = 131072;

using CsvRecord = std::vector<std::string>;

// RFC 4180 as spreadsheets write it: a field opening with a double quote is quoted ("" is
// one quote; commas and line breaks belong to it); records end at CR LF, LF or CR; a line
// without any field is an empty record. Text after a closing quote joins the field.
Result<std::vector<CsvRecord>> read_runway_csv_records(std::string_view text) {
  // The state says what the next character means; quote_in_quoted is the undecided moment after a
  // quote inside a quoted field, which the next character shows to be an escaped quote or the
  // closing one.
  enum class State { start_record, start_field, in_field, in_quoted, quote_in_quoted };
  std::vector<CsvRecord> records;
  CsvRecord record;
  std::string field;
  State state = State::start_record;
  const auto save_field = [&] {
    record.push_back(std::move(field));
    // A moved-from string has no guaranteed content, so it is cleared before the next field is
    // collected; the record below is treated the same way.
    field.clear();
  };
  const auto end_record = [&] {
    records.push_back(std::move(record));
    record.clear();
    state = State::start_record;
  };
  // Declared outside the loop because eat_line_end advances it past the LF of a CR LF pair, which
  // would otherwise produce an extra empty record.
  std::size_t i = 0;
  const auto eat_line_end = [&](char c) {
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  };
  // The field and the record end at a CR, LF or CR LF.
  const auto finish_line = [&](char c) {
    save_field();
    eat_line_end(c);
    end_record();
  };
  for (; i < text.size(); ++i) {
    const char c = text[i];
    const bool line_end = c == '\r' || c == '\n';
    switch (state) {
      case State::start_record:
        if (line_end) {
          eat_line_end(c);
          end_record();
          continue;
        }
        state = State::start_field;
        // The first character of a record is also the first of its first field, so it is handled
        // again below rather than lost.
        [[fallthrough]];
      case State::start_field:
        if (c == '"') {
          state = State::in_quoted;
        } else if (c == ',') {
          save_field();
        } else if (line_end) {
          finish_line(c);
        } else {
          field += c;
          state = State::in_field;
        }
        break;
      case State::in_field:
        if (c == ',') {
          save_field();
          state = State::start_field;
        } else if (line_end) {
          finish_line(c);
        } else {
          field += c;
        }
        break;
      case State::in_quoted:
        if (c == '"') {
          state = State::quote_in_quoted;
        } else {
          field += c;
        }
        break;
      case State::quote_in_quoted:
        if (c == '"') {
          field += c;
          state = State::in_quoted;
        } else if (c == ',') {
          save_field();
          state = State::start_field;
        } else if (line_end) {
          finish_line(c);
        } else {
          field += c;
          state = State::in_field;
        }
        break;
    }
    // Checked after each character, so an oversized field stops the read early: 131072 bytes pass,
    // one more fails the whole file, not just its row.
    if (field.size() > kRunwayCsvFieldLimit) {
      return Error{"Error", "field larger than field limit (" + std::to_string(kRunwayCsvFieldLimit) + ")"};
    }
  }
  // A last line without a line break still counts. Text ending in "a," is in start_field here and
  // so yields two fields, the second empty.
  if (state != State::start_record) {
    save_field();
    end_record();
  }
  return records;
}

// A missing column and a blank cell both give nullopt. For coordinates that refuses the row; for
// heading and length it means the file states none.
std::optional<double> parse_runway_float(const std::string* raw) {
  if (raw == nullptr) return std::nullopt;
  const std::string text = text::strip(*raw);
  if (text.empty()) return std::nullopt;
  return pyfloat::parse_float_text(text);
}

// Column name -> trimmed value; a later column of the same name wins.
using NormalizedRow = std::map<std::string, std::string>;

// The pointer refers into the row and is valid only while that row lives; null means the column is
// absent, which differs from an empty value.
const std::string* row_value(const NormalizedRow& row, const char* name) {
  const auto it = row.find(name);
  return it == row.end() ? nullptr : &it->second;
}

// Tests column names, not contents: a blank cell counts as present, and is left for the shape
// parser to refuse with a more exact warning.
bool row_has_all(const NormalizedRow& row, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (row.count(name) == 0) return false;
  }
  return true;
}

// Four finite numbers, or nullopt. Infinite or NaN coordinates are refused here so that one
// such row is skipped with its shape's warning instead of ending the whole read.
std::optional<std::array<double, 4>> parse_runway_coordinates(const NormalizedRow& row,
                                                              std::initializer_list<const char*> names) {
  // Values are stored in the order of the names, which callers index by position; the array has
  // room for four, so no more names may be passed.
  std::array<double, 4> out{};
  std::size_t k = 0;
  for (const char* name : names) {
    const auto value = parse_runway_float(row_value(row, name));
    if (!value || !std::isfinite(*value)) return std::nullopt;
    out[k++] = *value;
  }
  return out;
}

// What one row did: added is 0, 1 or 2 geometries stored, and replacements are included in it as
// well as in duplicates.
struct RowOutcome {
  std::int64_t added = 0;
  std::vector<std::string> warnings;
  std::int64_t duplicates = 0;
};

// Null and blank both become an empty string, so callers need one test for a missing ident. Keys
// take this same form in the lookups.
std::string upper_trimmed(const std::string* value) { return value == nullptr ? std::string() : text::to_upper(text::strip(*value)); }

std::string duplicate_warning(std::int64_t row, const std::string& icao, const std::string& ident) {
  return "Row " + std::to_string(row) + ": duplicate runway key " + icao + "/" + ident + ", replacing existing entry.";
}

// One row describes one landing direction. Every refusal returns before the database is touched,
// so a skipped row leaves no trace but its warning.
RowOutcome parse_runway_shape_row(const NormalizedRow& row, RunwayDatabase& db, std::int64_t row_index) {
  RowOutcome out;
  const std::string prefix = "Row " + std::to_string(row_index);
  const std::string icao = upper_trimmed(row_value(row, "icao"));
  const std::string ident = upper_trimmed(row_value(row, "runway"));
  if (icao.empty() || ident.empty()) {
    out.warnings.push_back(prefix + " skipped: missing ICAO or runway ident.");
    return out;
  }
  const auto coords = parse_runway_coordinates(row, {"threshold_lat", "threshold_lon", "end_lat", "end_lon"});
  const auto heading = parse_runway_float(row_value(row, "heading_deg"));
  const auto length = parse_runway_float(row_value(row, "length_m"));
  // Blank heading or length is acceptable, but an infinite or NaN one refuses the row, under the
  // same warning as bad coordinates.
  if (!coords || (heading && !std::isfinite(*heading)) || (length && !std::isfinite(*length))) {
    out.warnings.push_back(prefix + " skipped: invalid threshold coordinates.");
    return out;
  }
  auto geometry = RunwayCenterlineGeometry::from_thresholds((*coords)[0], (*coords)[1], (*coords)[2], (*coords)[3], ident);
  // Values stated in the file take precedence over those of the geometry built from the
  // thresholds; a length of zero or less is ignored.
  if (heading) geometry.heading_deg = normalize_heading_deg(*heading);
  if (length && *length > 0.0) geometry.length_m = *length;
  const RunwayKey key{icao, ident};
  // Must come before put, after which the key would be found every time.
  if (db.contains(key)) {
    out.duplicates = 1;
    out.warnings.push_back(duplicate_warning(row_index, icao, ident));
  }
  db.put(key, std::move(geometry));
  // A replacement counts too: two rows with the same key give loaded_rows 2 and duplicate_count 1,
  // but a single database entry.
  out.added = 1;
  return out;
}

// One row describes both directions of a strip and stores two entries, or none when an ident or a
// coordinate is missing. A heading column is not read in this shape.
RowOutcome parse_pair_shape_row(const NormalizedRow& row, RunwayDatabase& db, std::int64_t row_index) {
  RowOutcome out;
  const std::string prefix = "Row " + std::to_string(row_index);
  const std::string icao = upper_trimmed(row_value(row, "icao"));
  const std::string le = upper_trimmed(row_value(row, "le_ident"));
  const std::string he = upper_trimmed(row_value(row, "he_ident"));
  if (icao.empty() || le.empty() || he.empty()) {
    out.warnings.push_back(prefix + " skipped: missing ICAO/le_ident/he_ident.");
    return out;
  }
  const auto coords = parse_runway_coordinates(row, {"le_lat", "le_lon", "he_lat", "he_lon"});
  const auto length = parse_runway_float(row_value(row, "length_m"));
  if (!coords || (length && !std::isfinite(*length))) {
    out.warnings.push_back(prefix + " skipped: invalid LE/HE coordinates.");
    return out;
  }
  const auto& c = *coords;
  auto le_geometry = RunwayCenterlineGeometry::from_thresholds(c[0], c[1], c[2], c[3], le);
  // The same two points with their roles swapped: the HE threshold comes first, so this geometry
  // runs the opposite way.
  auto he_geometry = RunwayCenterlineGeometry::from_thresholds(c[2], c[3], c[0], c[1], he);
  if (length && *length > 0.0) {
    le_geometry.length_m = *length;
    he_geometry.length_m = *length;
  }
  // Both keys are looked up before either is stored, so a warning here refers to an entry from an
  // earlier row, not to the other half of this one.
  for (const std::string* ident : {&le, &he}) {
    if (db.contains({icao, *ident})) {
      ++out.duplicates;
      out.warnings.push_back(duplicate_warning(row_index, icao, *ident));
    }
  }
  db.put({icao, le}, std::move(le_geometry));
  db.put({icao, he}, std::move(he_geometry));
  out.added = 2;
  return out;
}

// The common form of a failed load; count and database are not assigned, and callers that have
// warnings or statistics add them afterwards.
RunwayDbLoadResult failed_csv(const std::string& source_type, const std::string& path,
                              const std::optional<std::string>& requested, std::string error) {
  RunwayDbLoadResult result;
  result.source_type = source_type;
  result.success = false;
  result.source_path = path;
  result.requested_source_path = requested;
  result.error = std::move(error);
  return result;
}

Json strings_json(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

// Keeps the key in the output even when there is no text.
Json optional_text_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

// Missing and empty errors are left out, so no stray separator appears; when_none stands in only
// if neither has text.
std::string join_errors(const std::optional<std::string>& primary, const std::optional<std::string>& secondary,
                        const char* when_none) {
  std::vector<std::string> parts;
  for (const auto* e : {&primary, &secondary}) {
    if (*e && !(*e)->empty()) parts.push_back(**e);
  }
  return parts.empty() ? std::string(when_none) : text::join(parts, "; ");
}

}  // namespace

Json AirportReference::to_dict() const {
  Json out = Json::object();
  out["icao"] = icao;
  out["name"] = optional_text_json(name);
  out["lat_deg"] = lat_deg;
  out["lon_deg"] = lon_deg;
  out["source"] = source;
  out["point_count"] = point_count;
  return out;
}

// entries_ holds the geometries in order of first insertion and index_ maps a key to its position
// there. Replacing keeps the old position, so the two stay in step.
void RunwayDatabase::put(const RunwayKey& key, RunwayCenterlineGeometry geometry) {
  if (const auto it = index_.find(key); it != index_.end()) {
    entries_[it->second].second = std::move(geometry);
    return;
  }
  // The size before the append is the new entry's position, so the index has to be filled first.
  index_.emplace(key, entries_.size());
  entries_.emplace_back(key, std::move(geometry));
}

// Input is trimmed and upper-cased to match the stored keys, so " eddf " finds "EDDF". The pointer
// refers into entries_: use it before the next put, which may move or overwrite the geometry.
const RunwayCenterlineGeometry* RunwayDatabase::get_geometry(std::string_view icao, std::string_view runway_ident) const {
  RunwayKey key{text::to_upper(text::strip(icao)), text::to_upper(text::strip(runway_ident))};
  if (key.first.empty() || key.second.empty()) return nullptr;
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

// Averages the threshold points of all entries of the airport, found by scanning the whole list. A
// strip stored in both directions can contribute four points; nullopt means a blank code or no
// points at all.
std::optional<AirportReference> RunwayDatabase::get_airport_reference(std::string_view icao) const {
  const std::string code = text::to_upper(text::strip(icao));
  if (code.empty()) return std::nullopt;
  std::vector<GeoPoint> points;
  for (const auto& [key, geometry] : entries_) {
    if (key.first != code) continue;
    if (geometry.threshold) points.push_back(*geometry.threshold);
    if (geometry.opposite_threshold) points.push_back(*geometry.opposite_threshold);
  }
  if (points.empty()) return std::nullopt;
  const double n = static_cast<double>(points.size());
  double lat_sum = 0.0;
  double lon_sum = 0.0;
  double lon_min = points.front().lon_deg;
  double lon_max = points.front().lon_deg;
  for (const auto& p : points) {
    lat_sum += p.lat_deg;
    lon_sum += p.lon_deg;
    lon_min = std::min(lon_min, p.lon_deg);
    lon_max = std::max(lon_max, p.lon_deg);
  }
  double lon = lon_sum / n;
  if (lon_max - lon_min > 180.0) {
    // Across the antimeridian the plain mean lands on the far side of the earth.
    const double first = points.front().lon_deg;
    // Averages signed offsets from the first point instead. For 179 and -179 the spread is 358;
    // the offsets are 0 and 2, their mean 1, and the result 180 rather than 0.
    double offset_sum = 0.0;
    for (const auto& p : points) {
      double d = std::fmod(p.lon_deg - first + 180.0, 360.0);
      // fmod keeps the sign of its first operand: -179 against 179 gives -178, which becomes 182
      // here and an offset of 2 below.
      if (d < 0.0) d += 360.0;
      offset_sum += d - 180.0;
    }
    lon = first + offset_sum / n;
    // The mean offset can step over the limit: 179 and -177 give 181, which is folded back to
    // -179.
    if (lon > 180.0 || lon < -180.0) lon = std::remainder(lon, 360.0);
  }
  return AirportReference{code, lat_sum / n, lon, "runway_db_airport_centroid", static_cast<std::int64_t>(points.size()),
                          std::nullopt};
}

// A summary only: the runways themselves are not written out.
Json RunwayDatabase::to_dict() const {
  Json out = Json::object();
  out["source_type"] = source_type;
  out["source_path"] = optional_text_json(source_path);
  out["runway_count"] = runway_count();
  out["metadata"] = metadata;
  return out;
}

Json RunwayDbLoadResult::to_dict() const {
  Json out = Json::object();
  out["source_type"] = source_type;
  out["success"] = success;
  out["runway_count"] = runway_count;
  out["source_path"] = optional_text_json(source_path);
  out["requested_source_path"] = optional_text_json(requested_source_path);
  out["fallback_used"] = fallback_used;
  out["error"] = optional_text_json(error);
  out["warnings"] = strings_json(warnings);
  out["messages"] = strings_json(messages);
  out["metadata"] = metadata;
  // The database appears as its summary, or as an empty value when the load produced none.
  out["database"] = database ? database->to_dict() : Json();
  return out;
}

RunwayDbLoader::RunwayDbLoader(fs::path bundled_csv_path, fs::path bundled_sample_csv_path)
    : bundled_csv_path_(std::move(bundled_csv_path)), bundled_sample_csv_path_(std::move(bundled_sample_csv_path)) {
  // An empty path selects the file inside the package directory, so each of the two can be
  // overridden on its own.
  if (bundled_csv_path_.empty()) bundled_csv_path_ = runtime_package_dir() / "data" / "runways.csv";
  if (bundled_sample_csv_path_.empty()) bundled_sample_csv_path_ = runtime_package_dir() / "data" / "runways.sample.csv";
}

// Failures come back as results rather than partial databases. The stages build on each other: the
// entry must exist and be a regular file, its bytes must be bounded and valid UTF-8, and the
// header must be read before any row can be named.
RunwayDbLoadResult RunwayDbLoader::load_csv(const fs::path& path, const std::string& source_type,
                                            const std::optional<std::string>& requested_source_path) {
  const std::string path_text = path.string();
  platform::EntryStatus status;
  if (platform::entry_status_following_links(path, status) != 0) {
    return failed_csv(source_type, path_text, requested_source_path, "CSV file does not exist: " + path_text);
  }
  if (status.kind != platform::EntryKind::regular) {
    return failed_csv(source_type, path_text, requested_source_path, "CSV source is not a file: " + path_text);
  }
  const auto guard_failure = [&](const Error& e) {
    return failed_csv(source_type, path_text, requested_source_path, e.kind_name + ": " + e.message);
  };
  atomic_file::ReadOptions read_options;
  read_options.max_bytes = kRunwayCsvMaxBytes;
  // The status check above follows links, so the read accepts them as well; otherwise a linked CSV
  // would pass the check and then be refused.
  read_options.refuse_links = false;
  auto bytes = atomic_file::read_file_safe(path, read_options);
  if (!bytes.ok()) return guard_failure(bytes.error());
  // A view into bytes, which must therefore stay alive until the records have been copied out of
  // it.
  std::string_view content = *bytes;
  // Done before splitting, which then can work byte by byte: in valid UTF-8 a comma, quote or line
  // break never occurs inside a longer character.
  if (const auto decode_error = utf8::first_decode_error(content)) return guard_failure({"UnicodeDecodeError", *decode_error});
  // A byte order mark left in place would become part of the first column name, and that column
  // would not be recognised.
  if (text::starts_with(content, "\xEF\xBB\xBF")) content.remove_prefix(3);
  auto records = read_runway_csv_records(content);
  if (!records.ok()) return guard_failure(records.error());
  // The header must be the very first record; a blank line above it gives an empty record and
  // fails the load.
  if (records->empty() || records->front().empty()) {
    return failed_csv(source_type, path_text, requested_source_path, "CSV has no header fields.");
  }
  std::vector<std::string> fieldnames;
  // Trimmed and lower-cased, so a header such as " ICAO " matches the names the row parsers ask
  // for.
  for (const auto& name : records->front()) fieldnames.push_back(text::to_lower(text::strip(name)));

  RunwayDatabase db;
  db.source_type = source_type;
  db.source_path = path_text;
  std::vector<std::string> warnings;
  std::int64_t row_count = 0;
  std::int64_t loaded_rows = 0;
  std::int64_t duplicates = 0;
  // The header is row 1, so the first data row is reported as row 2. Blank lines are not numbered
  // and a quoted line break stays within its row, so this can differ from the line number in a
  // text editor.
  std::int64_t row_index = 1;
  for (std::size_t r = 1; r < records->size(); ++r) {
    const CsvRecord& record = (*records)[r];
    if (record.empty()) continue;  // an empty line: neither counted nor numbered
    ++row_index;
    ++row_count;
    NormalizedRow row;
    bool any_value = false;
    // Values beyond the header's columns have no name and are ignored.
    for (std::size_t col = 0; col < fieldnames.size(); ++col) {
      // A short record is filled up with empty values, so each row carries every header column and
      // the shape test gives the same answer for the whole file.
      std::string value = col < record.size() ? text::strip(record[col]) : std::string();
      any_value = any_value || !value.empty();
      row[fieldnames[col]] = std::move(value);
    }
    // A row of separators alone, such as ",,,", is counted and numbered but passed over without a
    // warning.
    if (!any_value) continue;
    RowOutcome outcome;
    // With the columns of both shapes in the header, the single-direction shape wins.
    if (row_has_all(row, {"icao", "runway", "threshold_lat", "threshold_lon", "end_lat", "end_lon"})) {
      outcome = parse_runway_shape_row(row, db, row_index);
    } else if (row_has_all(row, {"icao", "le_ident", "he_ident", "le_lat", "le_lon", "he_lat", "he_lon"})) {
      outcome = parse_pair_shape_row(row, db, row_index);
    } else {
      outcome.warnings.push_back("Row " + std::to_string(row_index) + " skipped: unsupported CSV shape.");
    }
    loaded_rows += outcome.added;
    duplicates += outcome.duplicates;
    for (auto& w : outcome.warnings) warnings.push_back(std::move(w));
  }
  Json stats = Json::object();
  stats["fieldnames"] = strings_json(fieldnames);
  stats["row_count"] = row_count;
  stats["loaded_rows"] = loaded_rows;
  stats["duplicate_count"] = duplicates;
  // A readable file without one usable runway is a failure, so callers can fall back; the warnings
  // and statistics go along to show why.
  if (db.runway_count() == 0) {
    auto result = failed_csv(source_type, path_text, requested_source_path, "No valid runway entries were parsed from CSV.");
    result.warnings = std::move(warnings);
    result.metadata = std::move(stats);
    return result;
  }
  // Copied here because the result takes the same statistics by move below; the count is likewise
  // read before the database is moved out.
  db.metadata = stats;
  RunwayDbLoadResult result;
  result.source_type = source_type;
  result.success = true;
  result.runway_count = db.runway_count();
  result.source_path = path_text;
  result.requested_source_path = requested_source_path;
  result.warnings = std::move(warnings);
  result.messages = {"Runway DB loaded successfully."};
  result.metadata = std::move(stats);
  result.database = std::move(db);
  return result;
}

// Tries the main file, then the sample. A sample load still succeeds overall, with the main file's
// error reduced to a warning.
RunwayDbLoadResult RunwayDbLoader::load_bundled() const {
  RunwayDbLoadResult primary = load_csv(bundled_csv_path_, "bundled");
  if (primary.success) return primary;
  RunwayDbLoadResult sample = load_csv(bundled_sample_csv_path_, "bundled_sample");
  if (sample.success) {
    // Placed in front so that the reason is read before the success message from load_csv.
    sample.messages.insert(sample.messages.begin(), "Bundled primary runway DB unavailable; using bundled sample.");
    if (primary.error && !primary.error->empty()) sample.warnings.push_back("Primary bundled DB load failed: " + *primary.error);
    return sample;
  }
  RunwayDbLoadResult both;
  both.source_type = "bundled";
  both.success = false;
  both.error = join_errors(primary.error, sample.error, "Bundled runway DB load failed.");
  both.warnings = primary.warnings;
  both.warnings.insert(both.warnings.end(), sample.warnings.begin(), sample.warnings.end());
  both.messages = {"Bundled runway DB could not be loaded."};
  // Two files were tried, so both paths go into the metadata and no single source path is set.
  both.metadata["bundled_csv_path"] = bundled_csv_path_.string();
  both.metadata["bundled_sample_csv_path"] = bundled_sample_csv_path_.string();
  return both;
}

// The expanded path is the one opened and reported as the source; the caller's own text is kept
// beside it as the requested path.
RunwayDbLoadResult RunwayDbLoader::load_from_path(const std::string& source_path) const {
  return load_csv(fs::path(expand_user_path(source_path)), "import_csv", source_path);
}

// Without an override this is just the bundled load. With one, the bundled source is used only
// after the override fails, and the result still names the path that was asked for.
RunwayDbLoadResult RunwayDbLoader::bootstrap(const std::optional<std::string>& override_path) const {
  if (!override_path) return load_bundled();
  RunwayDbLoadResult from_override = load_from_path(*override_path);
  if (from_override.success) {
    from_override.messages.insert(from_override.messages.begin(), "Runway DB loaded from override source.");
    return from_override;
  }
  RunwayDbLoadResult installed = load_bundled();
  if (installed.success) {
    // Marks a fallback from an override; the step from bundled file to sample inside load_bundled
    // does not set it.
    installed.fallback_used = true;
    installed.requested_source_path = *override_path;
    if (from_override.error && !from_override.error->empty()) {
      installed.warnings.push_back("Override runway DB load failed: " + *from_override.error);
    }
    // The latest decision goes first: if the override and the main bundled file both fail, the
    // messages tell of the override, then the sample, then the successful load.
    installed.messages.insert(installed.messages.begin(), "Override runway DB failed; falling back to bundled source.");
    return installed;
  }
  RunwayDbLoadResult both;
  both.source_type = "bootstrap";
  both.success = false;
  both.requested_source_path = *override_path;
  // The bundled error may itself be two joined texts, so up to three reasons can appear here, in
  // the order the sources were tried.
  both.error = join_errors(from_override.error, installed.error, "Runway DB bootstrap failed.");
  both.warnings = from_override.warnings;
  both.warnings.insert(both.warnings.end(), installed.warnings.begin(), installed.warnings.end());
  both.messages = {"Both override and bundled runway DB loads failed."};
  // Each attempt is kept in full, since the joined error no longer shows which source it came
  // from.
  both.metadata["override"] = from_override.to_dict();
  both.metadata["bundled"] = installed.to_dict();
  return both;
}

}  // namespace flyvane_v2::core
