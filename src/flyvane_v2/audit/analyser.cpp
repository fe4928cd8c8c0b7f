/*
 * Turns a recorded audit session into evidence about which sources changed, and compares such
 * evidence across sessions. Compressed chunks are inflated and split into lines, each line is
 * parsed as an event, and AnalyserState folds the events into one row per source. Only after the
 * last chunk are the rows completed, since a marker may be recorded after the changes it relates
 * to. The completed rows feed the analysis, a shorter fingerprint and a text report. Fingerprints
 * written to disk are the input of the comparison, which groups their candidates by canonical
 * field.
 */
#include "flyvane_v2/audit/analyser.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/utf8.hpp"

namespace flyvane_v2::audit {
namespace {

// Also limits distinct_value_count: a source with 100 different values publishes the first 64 and
// a count of 64.
constexpr std::size_t ANALYSER_MAX_DISTINCT_VALUES = 64;
constexpr std::size_t ANALYSER_REPEATABLE_TRANSITIONS = 4;
constexpr std::size_t ANALYSER_BLOCK_BYTES = 64 * 1024;

// How a chunk file's reading ended.
enum class ChunkEnd { complete, stopped, file_error };

struct ChunkFileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// Streams the lines of one gzip chunk (several members allowed) to `on_line` as they are
// inflated; a false answer stops the file. A file that will not open, has no gzip header
// or fails its check value or length ends as a file error; a stream cut short, corrupt
// compressed data or text that is not UTF-8 throws.
class ChunkLineReader {
 public:
  using LineFn = std::function<bool(std::string_view)>;

  ChunkEnd read(const std::filesystem::path& path, const LineFn& on_line) {
    // Opened by the shared safe reader: a FIFO or a link among the chunks is a file error, not a hang.
    Result<posix_io::UniqueFd> opened = atomic_file::open_file_safe(path, {.prefix = true});
    if (!opened.ok()) return ChunkEnd::file_error;
    posix_io::UniqueFd descriptor = std::move(opened).value();
    // The stream takes over the descriptor only if fdopen succeeds. Until the release below,
    // UniqueFd still owns it and closes it on the failure path; without that release, it would be
    // closed twice.
    std::unique_ptr<std::FILE, ChunkFileCloser> file(::fdopen(descriptor.get(), "rb"));
    if (!file) return ChunkEnd::file_error;
    (void)descriptor.release();  // the stream owns it now
    z_stream stream{};
    // Adding 16 to the window size makes zlib expect a gzip wrapper and verify its checksum and
    // length. The guard is declared after this succeeds, so inflateEnd runs on an initialised
    // stream for each later return or throw.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw AnalysisError("MemoryError", "zlib init failed");
    struct InflateEnd {
      z_stream* s;
      ~InflateEnd() { inflateEnd(s); }
    } end_guard{&stream};
    std::vector<unsigned char> in(ANALYSER_BLOCK_BYTES);
    std::vector<unsigned char> out(ANALYSER_BLOCK_BYTES);
    // One reader serves all chunks in turn, so text and position left by a file that ended early
    // must not leak into the next.
    pending_.clear();
    offset_ = 0;
    bool member_open = false;  // inside a gzip member whose end has not been reached
    bool eof = false;
    while (true) {
      // Refills only once zlib has used up the block, since unread input may hold the start of
      // another member. A zero read means either an error or the end of the file, and ferror tells
      // them apart.
      if (stream.avail_in == 0 && !eof) {
        const std::size_t got = std::fread(in.data(), 1, in.size(), file.get());
        if (got == 0) {
          if (std::ferror(file.get())) return ChunkEnd::file_error;
          eof = true;
        }
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(got);
      }
      // Between members, running out of input is a normal end, so an empty file completes with no
      // lines. Inside a member, the same condition means a truncated stream and throws further
      // down.
      if (!member_open) {
        // Zero padding may follow a member; anything else starts the next one.
        while (stream.avail_in > 0 && *stream.next_in == 0) {
          ++stream.next_in;
          --stream.avail_in;
        }
        if (stream.avail_in == 0) {
          if (eof) break;
          continue;
        }
        // Tests only the first byte of the gzip signature, because the second may lie in the next
        // block. A wrong second byte is caught by zlib as "incorrect header check", which also
        // ends as a file error.
        if (stream.avail_in >= 1 && stream.next_in[0] != 0x1f) return ChunkEnd::file_error;
        member_open = true;
      }
      if (stream.avail_in == 0 && eof) {
        throw AnalysisError("EOFError", "Compressed file ended before the end-of-stream marker was reached");
      }
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&stream, Z_NO_FLUSH);
      const std::size_t produced = out.size() - stream.avail_out;
      // zlib uses one code for all bad data, so its message text decides the outcome: a listed
      // header or trailer message ends this file quietly, while another, such as "invalid block
      // type", throws. This comes before the append, so output from the failing call is not handed
      // on, though lines delivered earlier stay applied.
      if (rc == Z_DATA_ERROR) {
        const std::string_view msg = stream.msg ? stream.msg : "";
        if (msg == "incorrect header check" || msg == "unknown compression method" ||
            msg == "unknown header flags set" || msg == "incorrect data check" || msg == "incorrect length check") {
          return ChunkEnd::file_error;
        }
        throw AnalysisError("zlib.error", "Error -3 while decompressing data: " + std::string(msg));
      }
      if (rc == Z_MEM_ERROR) throw AnalysisError("MemoryError", "out of memory while decompressing");
      if (produced > 0) {
        pending_.append(reinterpret_cast<const char*>(out.data()), produced);
        if (!emit_lines(on_line, false)) return ChunkEnd::stopped;
      }
      if (rc == Z_STREAM_END) {
        member_open = false;
        // Resets the decoder but leaves next_in and avail_in alone, so the bytes after this member
        // are read as padding or as the next one. The pending text is kept too, which lets a line
        // run across two members.
        inflateReset(&stream);
      } else if (rc == Z_BUF_ERROR && stream.avail_in == 0 && eof) {
        throw AnalysisError("EOFError", "Compressed file ended before the end-of-stream marker was reached");
      }
    }
    return emit_lines(on_line, true) ? ChunkEnd::complete : ChunkEnd::stopped;
  }

 private:
  // Hands on every complete line (LF, CR LF or CR) of `pending_`; at the end, the rest too.
  bool emit_lines(const LineFn& on_line, bool at_end) {
    // With "a\r\nb\rc" pending and more text to come, this hands on "a" and "b", keeps "c" and
    // moves offset_ forward by 5. Taking a CR at the very end of a block as a full line break
    // would turn a following LF into an extra empty line.
    std::size_t start = 0;
    while (true) {
      const std::size_t brk = pending_.find_first_of("\r\n", start);
      if (brk == std::string::npos) break;
      std::size_t next = brk + 1;
      if (pending_[brk] == '\r') {
        if (brk + 1 == pending_.size() && !at_end) break;  // a LF may follow in the next block
        if (brk + 1 < pending_.size() && pending_[brk + 1] == '\n') next = brk + 2;
      }
      if (!hand_on(std::string_view(pending_).substr(start, brk - start), on_line)) return false;
      // Moves on after delivery and counts the line break too, so hand_on sees the position of the
      // line's first byte.
      offset_ += next - start;
      start = next;
    }
    // Consumed text is removed once, after the loop, because the views given to the callback point
    // into this buffer and are valid only during the call.
    pending_.erase(0, start);
    if (at_end && !pending_.empty()) {
      if (!hand_on(pending_, on_line)) return false;
      pending_.clear();
    }
    return true;
  }

  bool hand_on(std::string_view line, const LineFn& on_line) {
    // Checking whole lines is enough even when a block boundary splits a character, since CR and
    // LF bytes cannot occur inside a multi-byte UTF-8 sequence.
    if (auto error = utf8::first_decode_error(line, offset_)) throw AnalysisError("UnicodeDecodeError", *error);
    return on_line(line);
  }

  std::string pending_;
  std::size_t offset_ = 0;  // bytes of text handed on so far, for decode error positions
};

std::vector<std::filesystem::path> analyser_chunk_files(const std::filesystem::path& session_dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  const std::filesystem::path chunks = session_dir / "chunks";
  // A session without a chunks directory gives an empty list and is analysed as having no events.
  // An error during the listing ends it with the files found so far.
  if (!std::filesystem::is_directory(chunks, ec)) return files;
  for (std::filesystem::directory_iterator it(chunks, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("chunk_") && name.ends_with(".jsonl.gz")) files.push_back(it->path());
  }
  // Directory order is unspecified, yet first and last values depend on the order in which events
  // are applied. Names compare as text, so chunk_0002 comes before chunk_0010 because their
  // numbers have equal width.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
  return files;
}

// str(value or ""): the text of a field that the runtime writes as text or null.
std::string analyser_text(const Json& value) {
  if (!pyjson::truthy(value)) return {};
  return value.is_string() ? value.get<std::string>() : pyfloat::py_str(value);
}

double analyser_epoch(const Json& value) {
  if (!pyjson::truthy(value)) return 0.0;
  // The JSON library does not class a boolean as a number, so without this line true would fall
  // through to the TypeError. Null or an absent field has already become 0.0, and a text that is
  // not a number throws, which ends the whole analysis.
  if (value.is_boolean()) return 1.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    if (auto parsed = pyfloat::parse_float_text(value.get<std::string>())) return *parsed;
    throw AnalysisError("ValueError", "could not convert string to float: " + pyfloat::py_repr(value));
  }
  throw AnalysisError("TypeError", "float() argument must be a string or a real number");
}

// The row holds what gets published, while the two vectors keep the raw evidence that complete()
// needs. Repeated and null values stay in the history.
struct AnalyserRow {
  Json row;                      // the published keys, in the order they are built
  std::vector<Json> values;      // value history
  std::vector<double> changes;   // transition times
};

// The descriptive fields come from the first event seen for the id, and later events do not update
// them. Each counter must start as an integer because apply() reads it back before adding one.
Json analyser_new_row(const std::string& id, const Json& event) {
  Json row = Json::object();
  row["catalog_source_id"] = id;
  row["source"] = member_or_null(event, "source");
  row["declared_profile"] = member_or_null(event, "declared_profile");
  row["canonical_candidate"] = member_or_null(event, "canonical_candidate");
  row["available"] = false;
  row["transport_status"] = "requested";
  row["first_value"] = nullptr;
  row["last_value"] = nullptr;
  row["first_value_seen_at"] = nullptr;
  row["last_value_seen_at"] = nullptr;
  row["first_transition_at"] = nullptr;
  row["last_transition_at"] = nullptr;
  row["distinct_values"] = Json::array();
  row["transition_count"] = 0;
  row["fresh_samples"] = 0;
  row["stale_samples"] = 0;
  row["read_errors"] = 0;
  row["marker_correlations"] = Json::array();
  return row;
}

// Works in two phases: apply() for each event in recorded order, then complete() for each row once
// all markers are known.
struct AnalyserState {
  std::map<std::string, AnalyserRow> rows;  // id order is the published order
  std::vector<std::pair<double, std::string>> markers;

  void apply(const Json& event) {
    const std::string type = analyser_text(member_or_null(event, "event_type"));
    // Parsed before the event type is looked at, so a malformed epoch throws even for an event
    // that would otherwise be ignored.
    const double time = analyser_epoch(member_or_null(event, "timestamp_epoch"));
    if (type == "AUDIT_MARK") {
      markers.emplace_back(time, analyser_text(member_or_null(event, "label")));
      return;
    }
    const std::string id = analyser_text(member_or_null(event, "catalog_source_id"));
    if (id.empty()) return;
    auto it = rows.find(id);
    // An event with an id creates a row whatever its type, so a source that was only refused or
    // failed to read still counts as observed.
    if (it == rows.end()) it = rows.emplace(id, AnalyserRow{analyser_new_row(id, event), {}, {}}).first;
    AnalyserRow& r = it->second;
    Json& row = r.row;
    const Json& stamp = member_or_null(event, "timestamp");
    if (type == "VALUE_OBSERVED" || type == "VALUE_CHANGED" || type == "SOURCE_BECAME_AVAILABLE") {
      const Json& value = member_or_null(event, "new_value");
      row["available"] = true;
      // Null stands for "not set yet", so leading null values do not fix the first value: null
      // followed by 5 gives 5 with the second event's timestamp.
      if (row["first_value"].is_null()) {
        row["first_value"] = value;
        row["first_value_seen_at"] = stamp;
      }
      row["last_value"] = value;
      row["last_value_seen_at"] = stamp;
      r.values.push_back(value);
      // Only this type counts as a transition. The other two update the value and its history but
      // leave the count and the change times alone.
      if (type == "VALUE_CHANGED") {
        row["transition_count"] = row["transition_count"].get<std::int64_t>() + 1;
        r.changes.push_back(time);
        if (row["first_transition_at"].is_null()) row["first_transition_at"] = stamp;
        row["last_transition_at"] = stamp;
      }
    } else if (type == "SOURCE_BECAME_UNAVAILABLE") {
      // The latest availability event wins. Values and transitions gathered earlier stay, so an
      // unavailable source can still be a candidate.
      row["available"] = false;
    } else if (type == "TRANSPORT_UNSUPPORTED") {
      row["transport_status"] = "unsupported";
    } else if (type == "NOT_REQUESTED_DUE_SAFETY") {
      row["transport_status"] = "not_requested_due_safety";
    } else if (type.starts_with("READ_ERROR")) {
      row["read_errors"] = row["read_errors"].get<std::int64_t>() + 1;
    }
    // Freshness is counted for whatever event names a source, including errors and unavailability,
    // so the two sample counts need not match the number of values.
    const std::string freshness = analyser_text(member_or_null(event, "freshness"));
    if (freshness == "fresh") row["fresh_samples"] = row["fresh_samples"].get<std::int64_t>() + 1;
    if (freshness == "stale") row["stale_samples"] = row["stale_samples"].get<std::int64_t>() + 1;
  }

  void complete(AnalyserRow& r) const {
    Json& row = r.row;
    Json distinct = Json::array();
    // Keeps values in the order first seen and in the form first seen: 1, 1.0 and true count as
    // one value, published as 1. The cap also bounds the comparisons made for each value in a long
    // history.
    for (const Json& v : r.values) {
      if (distinct.size() >= ANALYSER_MAX_DISTINCT_VALUES) break;
      const bool seen = std::any_of(distinct.begin(), distinct.end(),
                                    [&v](const Json& d) { return detail::analyser_same_value(d, v); });
      if (!seen) distinct.push_back(v);
    }
    const std::size_t distinct_count = distinct.size();
    row["distinct_values"] = std::move(distinct);
    std::vector<double> numbers;
    for (const Json& v : r.values) {
      if (auto x = detail::analyser_numeric(v)) numbers.push_back(*x);
    }
    Json correlations = Json::array();
    // The window is inclusive and reaches both before and after the mark, so a change close to two
    // marks counts for both. Marks with no change nearby are left out.
    for (const auto& [at, label] : markers) {
      const auto near = std::count_if(r.changes.begin(), r.changes.end(),
                                      [when = at](double t) { return std::fabs(t - when) <= MARKER_WINDOW_SEC; });
      if (near > 0) correlations.push_back(Json{{"label", label}, {"transition_count", near}});
    }
    const bool has_markers = !correlations.empty();
    row["marker_correlations"] = std::move(correlations);
    row["distinct_value_count"] = distinct_count;
    row["min"] = numbers.empty() ? Json(nullptr) : Json(*std::min_element(numbers.begin(), numbers.end()));
    row["max"] = numbers.empty() ? Json(nullptr) : Json(*std::max_element(numbers.begin(), numbers.end()));
    const bool reversible = detail::analyser_reversible(r.values);
    row["reversible"] = reversible;
    // Judged on the finite numbers alone and false when there are none, so a source that reported
    // only text is not called zero.
    row["always_zero_observed"] =
        !numbers.empty() && std::all_of(numbers.begin(), numbers.end(), [](double x) { return x == 0.0; });
    row["always_constant_observed"] = !r.values.empty() && distinct_count == 1;
    const std::size_t transitions = r.changes.size();
    // A first value of 0 followed by changes to 1, 0, 1 and 0 has four transitions and ends where
    // it began, so it is repeatable. Stopping at 0, 1, 0 gives two transitions, which is
    // reversible only.
    const bool repeatable = reversible && transitions >= ANALYSER_REPEATABLE_TRANSITIONS;
    // The first match wins, so the order runs from the strongest evidence to the weakest. A marker
    // combined with repeatability ranks above either alone, and a marker alone ranks above
    // repeatability alone.
    const char* status = has_markers && repeatable ? "STRONG_CANDIDATE"
                         : has_markers             ? "MARKER_CORRELATED"
                         : repeatable              ? "REPEATABLE_REVERSIBLE_TRANSITION"
                         : reversible              ? "REVERSIBLE_TRANSITION"
                         : transitions > 0         ? "OBSERVED_CHANGING"
                         : !r.values.empty()       ? "OBSERVED_CONSTANT"
                                                   : "NO_EVIDENCE";
    row["observational_status"] = status;
  }
};

bool analyser_has_canonical(const Json& row) {
  // Indexing a const JSON object requires the key to exist; analyser_new_row puts it in each row,
  // as null when the event had none.
  const Json& c = row["canonical_candidate"];
  return pyjson::truthy(c);
}

Json analyser_read_json(const std::filesystem::path& path) {
  atomic_file::ReadOptions options;
  // Links are accepted and the size limit is lifted here. A read or parse failure becomes an
  // AnalysisError carrying the original kind, so both entry points report it alike.
  options.refuse_links = false;
  options.max_bytes = std::numeric_limits<std::uint64_t>::max();
  Result<std::string> bytes = atomic_file::read_file_safe(path, options);
  if (!bytes.ok()) throw AnalysisError(bytes.error().kind_name, bytes.error().message);
  pyjson::ParseResult parsed = pyjson::parse(*bytes);
  if (!parsed.ok()) throw AnalysisError(parsed.error().kind_name, parsed.error().message);
  return std::move(parsed).value();
}

// The one form of the three analysis files: two-space indent, sorted keys, ASCII only.
std::string analyser_document_text(const Json& document) {
  pyjson::DumpsOptions options;
  options.indent = 2;
  options.sort_keys = true;
  return pyjson::dumps(document, options) + "\n";
}

void analyser_write(const std::filesystem::path& path, std::string_view bytes) {
  atomic_file::WriteOptions options;
  options.mode = 0644;
  options.fsync_directory = false;
  if (auto error = atomic_file::write_file_atomic(path, bytes, options)) {
    throw AnalysisError(error->kind_name, error->message);
  }
}

Json analyser_session_value(const Json& session, std::string_view key, Json fallback) {
  const auto it = session.find(key);
  // The fallback covers only a missing key; a key present with null stays null.
  return it == session.end() ? std::move(fallback) : *it;
}

}  // namespace

namespace detail {

std::optional<double> analyser_numeric(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double x = value.get<double>();
  // NaN has no place in an ordering and would make the minimum and maximum meaningless, so
  // non-finite numbers are left out with the non-numbers.
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

bool analyser_same_value(const Json& a, const Json& b) {
  const auto scalar = [](const Json& v) -> std::optional<double> {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number_integer() || v.is_number_unsigned() || v.is_number_float()) return v.get<double>();
    return std::nullopt;
  };
  const auto x = scalar(a);
  const auto y = scalar(b);
  // Booleans and numbers share one scale, so true equals 1 and 1 equals 1.0, but a scalar never
  // equals a text, list, object or null.
  if (x || y) {
    if (!(x && y)) return false;
    // Integers beyond 2^53 keep their exact comparison.
    if (a.is_number_integer() && b.is_number_integer() && !a.is_number_unsigned() && !b.is_number_unsigned()) {
      return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    return *x == *y;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!analyser_same_value(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object() && b.is_object()) {
    // With equal sizes, finding each key of one side in the other proves the key sets match, so
    // key order does not matter.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !analyser_same_value(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

bool analyser_reversible(std::span<const Json> values) {
  // Needs a start, a departure and a return: 0, 1, 0 passes, while 0, 0, 0 and 0, 1, 2 do not. The
  // size check also keeps the inner range below valid.
  if (values.size() < 3) return false;
  const Json& first = values.front();
  if (!analyser_same_value(values.back(), first)) return false;
  return std::any_of(values.begin() + 1, values.end() - 1,
                     [&first](const Json& v) { return !analyser_same_value(v, first); });
}

}  // namespace detail

Json analyse_session(const std::filesystem::path& session_dir, bool write_outputs) {
  const Json session = analyser_read_json(session_dir / "session.json");
  AnalyserState state;
  ChunkLineReader reader;
  // How a chunk ended is ignored on purpose: after a file error or a bad line, its earlier events
  // stay and the next chunk is still read. Exceptions from the reader or from apply() are not
  // caught and end the analysis.
  for (const std::filesystem::path& chunk : analyser_chunk_files(session_dir)) {
    (void)reader.read(chunk, [&state](std::string_view line) {
      pyjson::ParseResult parsed = pyjson::parse(line);
      if (!parsed.ok()) return false;  // a bad line ends this file's reading
      if (parsed->is_object()) state.apply(*parsed);
      return true;
    });
  }
  // Checked only after the chunks, so an error thrown while reading them is reported ahead of this
  // one.
  if (!session.is_object()) throw AnalysisError("AttributeError", "session metadata is not an object");

  Json sources = Json::array();
  Json candidates = Json::array();
  Json unresolved = Json::object();
  Json not_available = Json::array();
  Json constant = Json::array();
  Json unmapped = Json::array();
  // A set, because several sources can map to the same field; it lists each name once and in
  // sorted order.
  std::set<std::string> idle_fields;
  Json unsupported = Json::array();
  std::int64_t available_count = 0;
  std::int64_t changing_count = 0;
  std::int64_t constant_count = 0;
  for (auto& [id, r] : state.rows) {
    state.complete(r);
    const Json& row = r.row;
    const bool available = row["available"].get<bool>();
    const bool changing = row["transition_count"].get<std::int64_t>() > 0;
    const bool always_constant = row["always_constant_observed"].get<bool>();
    const std::string status = row["observational_status"].get<std::string>();
    available_count += available;
    changing_count += changing;
    constant_count += always_constant;
    // The lists below are not exclusive: an unavailable source that changed and has no mapping
    // appears in two of them.
    if (!available) not_available.push_back(id);
    if (available && always_constant) constant.push_back(id);
    if (changing && !analyser_has_canonical(row)) unmapped.push_back(id);
    if (!changing && analyser_has_canonical(row)) idle_fields.insert(analyser_text(row["canonical_candidate"]));
    if (row["transport_status"] == "unsupported") unsupported.push_back(id);
    // Requires both a canonical mapping and a status that shows movement. A source seen as 0, 1, 0
    // through VALUE_OBSERVED alone qualifies with a transition count of 0.
    if (analyser_has_canonical(row) && status != "OBSERVED_CONSTANT" && status != "NO_EVIDENCE") {
      candidates.push_back(Json{{"canonical_candidate", row["canonical_candidate"]},
                                {"catalog_source_id", id},
                                {"status", status},
                                {"transition_count", row["transition_count"]},
                                {"marker_correlations", row["marker_correlations"]},
                                {"authority", "evidence_only"}});
    }
    sources.push_back(row);
  }
  // Strong candidates come first, then those with more transitions, then by id: a strong one with
  // 4 transitions precedes a marker-correlated one with 9. Ids are unique map keys, so no two
  // entries tie.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Json& a, const Json& b) {
    const bool strong_a = a["status"] == "STRONG_CANDIDATE";
    const bool strong_b = b["status"] == "STRONG_CANDIDATE";
    if (strong_a != strong_b) return strong_a;
    const auto ta = a["transition_count"].get<std::int64_t>();
    const auto tb = b["transition_count"].get<std::int64_t>();
    if (ta != tb) return ta > tb;
    return a["catalog_source_id"].get_ref<const std::string&>() < b["catalog_source_id"].get_ref<const std::string&>();
  });
  Json idle = Json::array();
  for (const std::string& field : idle_fields) idle.push_back(field);
  unresolved["known_source_not_available"] = std::move(not_available);
  unresolved["available_but_constant"] = std::move(constant);
  unresolved["changing_without_canonical_mapping"] = std::move(unmapped);
  // Copied, not moved, because the fingerprint takes the same list later; the candidates are
  // shared in the same way. Moving either one here would leave the fingerprint without it.
  unresolved["canonical_field_with_no_changing_source"] = idle;
  unresolved["transport_unsupported"] = std::move(unsupported);

  const Json uuid = analyser_session_value(session, "audit_session_uuid", nullptr);
  Json analysis = Json::object();
  analysis["schema"] = ANALYSIS_SCHEMA;
  analysis["generated_at"] = iso_time::isoformat_utc(std::chrono::system_clock::now());
  analysis["audit_session_uuid"] = uuid;
  analysis["authority_promotion"] = false;
  analysis["source_count"] = state.rows.size();
  analysis["available_source_count"] = available_count;
  analysis["changing_source_count"] = changing_count;
  analysis["candidate_count"] = candidates.size();
  analysis["sources"] = std::move(sources);
  analysis["candidates"] = candidates;
  analysis["unresolved"] = std::move(unresolved);

  // Holds the session's identity and counts without the per-source rows. compare_fingerprints
  // later reads simulator, effective_profile and candidate_correlations from it, so renaming those
  // keys would break the comparison.
  Json fingerprint = Json::object();
  fingerprint["schema"] = FINGERPRINT_SCHEMA;
  fingerprint["audit_session_uuid"] = uuid;
  fingerprint["simulator"] = analyser_session_value(session, "simulator", nullptr);
  fingerprint["effective_profile"] = analyser_session_value(session, "effective_profile", nullptr);
  fingerprint["aircraft_identity"] = analyser_session_value(session, "aircraft_identity", Json::object());
  fingerprint["aircraft_addon_version"] = analyser_session_value(session, "aircraft_addon_version", nullptr);
  fingerprint["catalog_sha256"] = analyser_session_value(session, "catalog_sha256", nullptr);
  fingerprint["sources_requested"] = analyser_session_value(session, "sources_requested", 0);
  fingerprint["sources_available"] = available_count;
  fingerprint["sources_changing"] = changing_count;
  fingerprint["sources_constant"] = constant_count;
  fingerprint["candidate_correlations"] = std::move(candidates);
  fingerprint["unresolved_canonical_fields"] = std::move(idle);

  // Each file is replaced on its own, so a failure at the second write throws with the new
  // analysis.json already in place.
  if (write_outputs) {
    analyser_write(session_dir / "analysis.json", analyser_document_text(analysis));
    analyser_write(session_dir / "sensor_fingerprint.json", analyser_document_text(fingerprint));
    // The candidates have been moved into the fingerprint by now, so their number is read back
    // from the analysis.
    const std::string report = "# Sensor audit analysis\n\n- Session: `" + pyfloat::py_str(uuid) +
                               "`\n- Sources observed: " + std::to_string(state.rows.size()) +
                               "\n- Sources changing: " + std::to_string(changing_count) +
                               "\n- Evidence-only candidates: " + std::to_string(analysis["candidate_count"].get<std::size_t>()) +
                               "\n\nNo candidate in this report is operational authority.\n";
    analyser_write(session_dir / "analysis.md", report);
  }
  // Attached after the writes, so the caller's result contains the fingerprint while analysis.json
  // does not.
  analysis["fingerprint"] = std::move(fingerprint);
  return analysis;
}

Json compare_fingerprints(std::span<const std::filesystem::path> paths) {
  Json grouped = Json::object();
  for (const std::filesystem::path& path : paths) {
    // A path that cannot be read or parsed ends the whole comparison, whereas a valid document
    // that is not an object is merely skipped.
    const Json document = analyser_read_json(path);
    if (!document.is_object()) continue;
    const auto list = document.find("candidate_correlations");
    if (list == document.end() || list->is_string() || list->is_object()) continue;  // no object elements
    // A missing key adds nothing, but a null, number or boolean under it throws.
    if (!list->is_array()) {
      throw AnalysisError("TypeError", "candidate_correlations is not iterable");
    }
    for (const Json& item : *list) {
      if (!item.is_object()) continue;
      std::string field = analyser_text(member_or_null(item, "canonical_candidate"));
      if (field.empty()) field = "unknown";
      Json entry = Json::object();
      entry["simulator"] = member_or_null(document, "simulator");
      entry["effective_profile"] = member_or_null(document, "effective_profile");
      entry["catalog_source_id"] = member_or_null(item, "catalog_source_id");
      entry["status"] = member_or_null(item, "status");
      entry["transition_count"] = member_or_null(item, "transition_count");
      // Entries keep the order of the given paths and, within a document, of its list.
      // Fingerprints from the same simulator are not merged, so one source can appear several
      // times under a field.
      if (!grouped.contains(field)) grouped[field] = Json::array();
      grouped[field].push_back(std::move(entry));
    }
  }
  Json result = Json::object();
  result["schema"] = COMPARISON_SCHEMA;
  result["authority_promotion"] = false;
  result["candidates"] = std::move(grouped);
  return result;
}

}  // namespace flyvane_v2::audit
