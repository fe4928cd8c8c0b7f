#include "flyvane_v2/core/diagnostics/redaction.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core::diagnostics {

namespace {

// White space in the patterns is Python's set: PCRE2's \s leaves out U+001C..U+001F.
#define FLYVANE_WS "[\\s\\x{1c}-\\x{1f}]"
#define FLYVANE_NOT_WS_OR "[^\\s\\x{1c}-\\x{1f}"

// What a match becomes: one of the caller's tokens (RedactionTokens).
enum class Replace { bearer, secret, quoted_secret, path, email };

// Where a match can begin at the earliest, so the matcher need not try every position. An
// e-mail match holds an "@" with only address characters before it; a drive or share path
// a backslash at most a code point and a colon after its start: the first "@" or backslash
// from the search offset on, walked back, bounds every match start from below. A key-word
// match (ASCII text only) begins in a short window before one of its `ascii_words`; those
// windows are its only candidate starts (StartBound).
enum class Anchor { none, key_word, at_sign, backslash };

struct Step {
  const char* pattern;
  Replace replacement;
  bool keeps_group_one;  // group 1 (the key word), then the replacement; whole_secret tokens drop it
  bool every_drive_path;  // runs only for tokens that mask every drive or share path
  // Necessary conditions, so a text that cannot match skips the matcher: at least one of
  // `any_byte` must occur (when given), `also_byte` too (when given), and, for ASCII text,
  // where no other character folds onto an ASCII letter, one of `ascii_words` caseless.
  std::string_view any_byte;
  std::string_view also_byte;
  std::initializer_list<std::string_view> ascii_words;
  Anchor anchor = Anchor::none;
  bool key_may_be_quoted = false;  // a key-word pattern's key may end in a closing quote
};

const Step kSteps[] = {
    {"(?i)(?:[A-Z]:\\\\|\\\\\\\\)[^\\r\\n\"']+", Replace::path, false, true, "\\", {}, {}, Anchor::backslash},
    {"(?i)\\bBearer" FLYVANE_WS "+[A-Za-z0-9._~+/=-]+", Replace::bearer, false, false, {}, {}, {"bearer"}},
    // The credential of a Basic authorization header (the header keeps its name and scheme).
    {"(?i)(\\bauthorization\"?" FLYVANE_WS "*[:=]" FLYVANE_WS "*\"?Basic" FLYVANE_WS "+)[A-Za-z0-9+/=._~-]+",
     Replace::secret, true, false, ":=", {}, {"basic"}},
    {"(?i)(\"?[A-Za-z0-9_.-]*(?:api[_-]?key|apikey|secret|token|passw(?:or)?d|authorization|x-api|bearer)"
     "[A-Za-z0-9_.-]*\"?" FLYVANE_WS "*[:=]" FLYVANE_WS "*)\"([^\"\\r\\n]*)\"",
     Replace::quoted_secret, true, false, ":=", "\"", {"api", "secret", "token", "passw", "authorization", "bearer"},
     Anchor::key_word, true},
    {"(?i)\\b([A-Za-z0-9_.-]*(?:api[_-]?key|apikey|secret|token|passw(?:or)?d|authorization|x-api)"
     "[A-Za-z0-9_.-]*" FLYVANE_WS "*[:=]" FLYVANE_WS "*)(" FLYVANE_NOT_WS_OR ",;]+)",
     Replace::secret, true, false, ":=", {}, {"api", "secret", "token", "passw", "authorization"}, Anchor::key_word},
    {"(?i)\\b[A-Z]:\\\\(?:Users|Documents and Settings)\\\\" FLYVANE_NOT_WS_OR "\"',;]+(?:\\\\" FLYVANE_NOT_WS_OR
     "\"',;]+)*",
     Replace::path, false, false, ":", "\\", {"users", "documents and settings"}, Anchor::backslash},
    {"(?i)(?<![A-Za-z0-9])/(?:home|users|root)/" FLYVANE_NOT_WS_OR "\"',;]+", Replace::path, false, false, "/", {},
     {"/home/", "/users/", "/root/"}},
    {"(?i)(?<![A-Za-z0-9])/tmp/" FLYVANE_NOT_WS_OR "\"',;]+", Replace::path, false, false, "/", {}, {"/tmp/"}},
    {"(?i)\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}\\b", Replace::email, false, false, "@", {}, {}, Anchor::at_sign},
};
constexpr std::size_t kStepCount = sizeof kSteps / sizeof kSteps[0];

#undef FLYVANE_WS
#undef FLYVANE_NOT_WS_OR

// The compiled patterns, made once. Compiled code (and its JIT form) is read-only during
// matching, so every thread shares it; match data is per thread.
class CompiledSteps {
 public:
  CompiledSteps() {
    for (std::size_t i = 0; i < kStepCount; ++i) {
      codes_[i] = compile(i, 0);
      // The key-word patterns are also tried at single candidate positions; anchoring at
      // match time would leave the JIT, so they have an anchored twin.
      if (kSteps[i].anchor == Anchor::key_word) anchored_[i] = compile(i, PCRE2_ANCHORED | PCRE2_NO_START_OPTIMIZE);
    }
  }
  CompiledSteps(const CompiledSteps&) = delete;
  CompiledSteps& operator=(const CompiledSteps&) = delete;
  ~CompiledSteps() {
    for (auto* code : codes_) pcre2_code_free(code);
    for (auto* code : anchored_) pcre2_code_free(code);
  }
  [[nodiscard]] const pcre2_code* code(std::size_t i) const { return codes_[i]; }
  // Null for the patterns without a twin.
  [[nodiscard]] const pcre2_code* anchored(std::size_t i) const { return anchored_[i]; }

 private:
  static pcre2_code* compile(std::size_t i, std::uint32_t extra_options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kSteps[i].pattern), PCRE2_ZERO_TERMINATED,
                                     PCRE2_UTF | PCRE2_UCP | extra_options, &error, &offset, nullptr);
    if (code == nullptr) {
      // The patterns are constants of this file: a refusal is a broken build.
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      std::fprintf(stderr, "redaction pattern %zu does not compile at %zu: %s\n", i, static_cast<std::size_t>(offset),
                   reinterpret_cast<const char*>(message));
      std::abort();
    }
    // Without JIT support the interpreter matches the same way.
    (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
  }

  pcre2_code* codes_[kStepCount] = {};
  pcre2_code* anchored_[kStepCount] = {};
};

const CompiledSteps& compiled_steps() {
  static const CompiledSteps steps;
  return steps;
}

struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

pcre2_match_data* thread_match_data() {
  // Three pairs: the whole match and the patterns' two groups.
  thread_local const std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create(3, nullptr));
  return data.get();
}

// What the prefilters and the start bounds know of the current text: whether it is ASCII,
// and, made only once a step asks for it, its ASCII-lowered form for the word tests.
class TextScan {
 public:
  void reset(std::string_view text) {
    text_ = text;
    lowered_ready_ = false;
    unsigned char high = 0;
    for (const char c : text) high |= static_cast<unsigned char>(c);
    ascii_ = high < 0x80;
  }
  [[nodiscard]] bool ascii() const { return ascii_; }
  // The thread keeps its scan between texts (reset before each); a long text's lowered copy
  // (the log panel's whole text at a finish) is not kept for the thread's life.
  void release_long_lowered() {
    constexpr std::size_t kKeptBytes = 64 * 1024;
    if (lowered_.capacity() > kKeptBytes) std::string().swap(lowered_);
  }
  // Only meaningful for ASCII text.
  [[nodiscard]] std::string_view lowered() {
    if (!lowered_ready_) {
      lowered_.resize(text_.size());
      // Branch-free over local pointers, so the compiler can vectorise it.
      const auto* source = reinterpret_cast<const unsigned char*>(text_.data());
      auto* lowered = reinterpret_cast<unsigned char*>(lowered_.data());
      const std::size_t size = text_.size();
      for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = source[i];
        lowered[i] = static_cast<unsigned char>(c | (static_cast<unsigned char>(c - 'A') < 26 ? 0x20 : 0));
      }
      lowered_ready_ = true;
    }
    return lowered_;
  }

 private:
  std::string_view text_;
  std::string lowered_;
  bool ascii_ = true;
  bool lowered_ready_ = false;
};

bool has_any(std::string_view text, std::string_view bytes) {
  for (const char c : bytes) {
    if (std::memchr(text.data(), c, text.size()) != nullptr) return true;
  }
  return false;
}

bool may_match(const Step& step, std::string_view text, TextScan& scanned) {
  if (!step.any_byte.empty() && !has_any(text, step.any_byte)) return false;
  if (!step.also_byte.empty() && !has_any(text, step.also_byte)) return false;
  if (!scanned.ascii() || step.ascii_words.size() == 0) return true;
  const std::string_view lowered = scanned.lowered();
  for (const auto word : step.ascii_words) {
    if (lowered.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// The characters a key word may be glued to ([A-Za-z0-9_.-]).
bool is_key_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

// The characters before an address's "@" ([A-Z0-9._%+-] caseless). Any non-ASCII byte
// counts too: caseless matching folds some non-ASCII letters onto ASCII ones.
bool is_address_char(unsigned char c) { return c >= 0x80 || is_key_char(c) || c == '%' || c == '+'; }

// The earliest position, from a search offset on, where a step's match can begin (npos: no
// match can begin there at all). Offsets only grow, so each word's next occurrence is kept.
class StartBound {
 public:
  StartBound(const Step& step, std::string_view text, TextScan& scanned) : step_(step), text_(text) {
    if (step.anchor == Anchor::none || step.ascii_words.size() > kMaxWords) active_ = false;
    // Key words are sought in the lowered text, which stands for caseless matching only
    // when the text is ASCII.
    if (step.anchor == Anchor::key_word) {
      if (scanned.ascii()) {
        lowered_ = scanned.lowered();
      } else {
        active_ = false;
      }
    }
  }

  // Key-word steps: their match starts are candidates one by one (`candidates()`).
  [[nodiscard]] bool candidates() const { return active_ && step_.anchor == Anchor::key_word; }

  [[nodiscard]] std::size_t from(std::size_t offset) {
    if (!active_) return offset;
    // No pattern matches the empty text, so none matches at the very end.
    if (offset >= text_.size()) return std::string_view::npos;
    if (step_.anchor == Anchor::at_sign) {
      const std::size_t found = text_.find('@', offset);
      if (found == std::string_view::npos) return found;
      std::size_t start = found;
      while (start > offset && is_address_char(static_cast<unsigned char>(text_[start - 1]))) --start;
      return start;
    }
    if (step_.anchor == Anchor::backslash) {
      const std::size_t found = text_.find('\\', offset);
      if (found == std::string_view::npos) return found;
      // Back over the colon and one code point of up to four bytes, onto a code point start.
      std::size_t start = found > offset + 5 ? found - 5 : offset;
      while (start > offset && (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80) --start;
      return start;
    }
    // A key-word match starts at most one quote and a run of key characters before one of
    // its words: every start from `offset` on lies in such a window before the next word.
    // The key is that whole run (a key character is neither quote, white space nor [:=]),
    // so a run not followed by the separator cannot hold a match: the search moves past it.
    while (offset < text_.size()) {
      std::size_t found = std::string_view::npos;
      std::size_t w = 0;
      for (const auto word : step_.ascii_words) {
        if (next_[w] == kUnknown || (next_[w] != std::string_view::npos && next_[w] < offset)) {
          next_[w] = lowered_.find(word, offset);
        }
        found = std::min(found, next_[w]);
        ++w;
      }
      if (found == std::string_view::npos) return found;
      std::size_t key_end = found;
      while (key_end < text_.size() && is_key_char(static_cast<unsigned char>(text_[key_end]))) ++key_end;
      if (!separator_follows(key_end)) {
        offset = key_end;
        continue;
      }
      std::size_t start = found;
      while (start > offset && is_key_char(static_cast<unsigned char>(text_[start - 1]))) --start;
      // A quoted key's opening quote stands before its key characters.
      if (start > offset) --start;
      return start;
    }
    return std::string_view::npos;
  }

 private:
  // ASCII white space as the patterns' white space class has it for ASCII text.
  static bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F); }

  // After a key ending at `at`: the closing quote where the step allows it, white space,
  // then ":" or "=".
  [[nodiscard]] bool separator_follows(std::size_t at) const {
    if (step_.key_may_be_quoted && at < text_.size() && text_[at] == '"') ++at;
    while (at < text_.size() && is_ascii_space(static_cast<unsigned char>(text_[at]))) ++at;
    return at < text_.size() && (text_[at] == ':' || text_[at] == '=');
  }

  static constexpr std::size_t kUnknown = std::string_view::npos - 1;
  static constexpr std::size_t kMaxWords = 8;
  const Step& step_;
  std::string_view text_;
  std::string_view lowered_;
  bool active_ = true;
  std::size_t next_[kMaxWords] = {kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown};
};

// Every non-overlapping match, left to right, replaced; `text` is valid UTF-8 and `scanned`
// its scan. True when the text changed. Without `bounded` every position is tried.
bool substitute(std::size_t index, std::string& text, TextScan& scanned, bool bounded,
                const RedactionTokens& tokens) {
  const Step& step = kSteps[index];
  const pcre2_code* code = compiled_steps().code(index);
  pcre2_match_data* data = thread_match_data();
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  const std::size_t length = text.size();
  StartBound bound(step, text, scanned);
  // Made at the first match that writes something else than it found: a text masked before
  // (its tokens are what the patterns write) is read through and never copied.
  std::string out;
  bool started = false;
  std::size_t copied = 0;  // once started, text before this offset is in `out` already
  std::size_t offset = 0;
  std::string piece;  // what a match is replaced with
  const auto start_copy = [&] {
    if (started) return;
    // At the text's size and a little more: a long text's copy grows by no doubling.
    out.reserve(length + length / 16 + 64);
    started = true;
  };
  while (offset <= length) {
    const std::size_t searched_from = offset;  // where an exhaustive search would start
    if (bounded) {
      offset = bound.from(offset);
      if (offset == std::string_view::npos) break;
    }
    int rc = PCRE2_ERROR_NOMATCH;
    if (bounded && bound.candidates()) {
      // The leftmost match is the first candidate at which the anchored twin matches.
      const pcre2_code* anchored = compiled_steps().anchored(index);
      for (std::size_t candidate = offset; candidate != std::string_view::npos; candidate = bound.from(candidate + 1)) {
        rc = pcre2_match(anchored, subject, length, candidate, PCRE2_NO_UTF_CHECK, data, nullptr);
        if (rc != PCRE2_ERROR_NOMATCH) break;
      }
    } else {
      rc = pcre2_match(code, subject, length, offset, PCRE2_NO_UTF_CHECK, data, nullptr);
    }
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      // The matcher gave up (match or depth limit): nothing after here is known clean.
      start_copy();
      out.append(text, copied, searched_from - copied);
      out += tokens.secret;
      copied = length;
      break;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    const std::size_t start = ovector[0];
    const std::size_t end = ovector[1];
    piece.clear();
    // Group one is a secret's key word and separator, which the whole-secret tokens mask too.
    if (step.keeps_group_one && !tokens.whole_secret && rc > 1 && ovector[2] != PCRE2_UNSET) {
      piece.append(text, ovector[2], ovector[3] - ovector[2]);
    }
    switch (step.replacement) {
      case Replace::bearer: piece += tokens.bearer; break;
      case Replace::secret: piece += tokens.secret; break;
      case Replace::quoted_secret:
        if (tokens.whole_secret) {
          piece += tokens.secret;
          break;
        }
        piece += '"';
        piece += tokens.secret;
        piece += '"';
        break;
      case Replace::path: piece += tokens.path; break;
      case Replace::email: piece += tokens.email; break;
    }
    if (started || std::string_view(text).substr(start, end - start) != piece) {
      start_copy();
      out.append(text, copied, start - copied);
      out += piece;
      copied = end;
    }
    // No pattern here matches the empty text; should one, step past a whole code point.
    if (end == start) {
      if (end >= length) break;
      std::size_t next = end + 1;
      while (next < length && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      if (started) {
        out.append(text, end, next - end);
        copied = next;
      }
      offset = next;
    } else {
      offset = end;
    }
  }
  if (!started) return false;
  if (copied < length) out.append(text, copied, length - copied);
  if (out == text) return false;
  text = std::move(out);
  return true;
}

}  // namespace

std::string utc_timestamp() { return utc_timestamp(iso_time::now_utc()); }

std::string utc_timestamp(iso_time::SystemTime now) { return iso_time::format_utc(now, "%Y%m%d_%H%M%SZ"); }

bool is_sensitive_key(std::string_view key) {
  const std::string lowered = text::to_lower(text::strip(key));
  for (const auto identity : SENSITIVE_IDENTITY_KEYS) {
    if (lowered == identity) return true;
  }
  for (const auto marker : SENSITIVE_KEY_MARKERS) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

Json redact_data(const Json& value, std::string_view key) {
  if (value.is_boolean() && text::ends_with(text::to_lower(text::strip(key)), "_present")) return value;
  if (is_sensitive_key(key)) return Json(REDACTED);
  if (value.is_object()) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(value.size());
    for (const auto& [member_key, member_value] : value.get_ref<const Json::object_t&>()) {
      members.emplace(member_key, redact_data(member_value, member_key));
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(redact_data(item));
    return out;
  }
  if (value.is_string()) return Json(redact_text(value.get_ref<const std::string&>()));
  return value;
}

std::string redact_text(std::string_view text) { return redact_text(text, DATA_TOKENS); }

namespace {

// `text` is valid UTF-8: masked where it stands; true when something was masked.
bool mask_valid_text(std::string& text, const RedactionTokens& tokens) {
  if (text.empty()) return false;
  // Most texts match nothing: one scan decides which patterns could match at all, and a
  // substitution, which changes the text, is followed by a fresh scan.
  thread_local TextScan scanned;
  scanned.reset(text);
  bool changed = false;
  for (std::size_t i = 0; i < kStepCount; ++i) {
    if (kSteps[i].every_drive_path && !tokens.every_drive_path) continue;
    if (!may_match(kSteps[i], text, scanned)) continue;
    if (substitute(i, text, scanned, true, tokens)) {
      scanned.reset(text);
      changed = true;
    }
  }
  scanned.release_long_lowered();
  return changed;
}

}  // namespace

std::string redact_text(std::string_view text, const RedactionTokens& tokens) {
  std::string out = text::is_valid_utf8(text) ? std::string(text) : text::sanitize_utf8(text);
  (void)mask_valid_text(out, tokens);
  return out;
}

bool redact_text_in_place(std::string& text, const RedactionTokens& tokens) {
  bool changed = false;
  if (!text::is_valid_utf8(text)) {
    text = text::sanitize_utf8(text);
    changed = true;
  }
  return mask_valid_text(text, tokens) || changed;
}

std::string redact_text(std::string&& text) {
  (void)redact_text_in_place(text);
  return std::move(text);
}

namespace detail {

std::string redact_text_exhaustive(std::string_view text, const RedactionTokens& tokens) {
  std::string out = text::is_valid_utf8(text) ? std::string(text) : text::sanitize_utf8(text);
  TextScan scanned;
  for (std::size_t i = 0; i < kStepCount; ++i) {
    if (kSteps[i].every_drive_path && !tokens.every_drive_path) continue;
    scanned.reset(out);
    (void)substitute(i, out, scanned, false, tokens);
  }
  return out;
}

}  // namespace detail

std::string redact_text(const std::string& text) { return redact_text(std::string_view(text)); }

std::string redact_text(const char* text) { return redact_text(std::string_view(text == nullptr ? "" : text)); }

std::string redact_text(const Json& value) {
  if (!pyjson::truthy(value)) return {};
  if (value.is_string()) return redact_text(value.get_ref<const std::string&>());
  return redact_text(pyfloat::py_str(value));
}

std::string sanitize_diagnostic_text(std::string_view text) {
  const std::string redacted = redact_text(text, DIAGNOSTIC_LINE_TOKENS);
  std::string line;
  for (const auto& piece : text::split_whitespace(redacted)) {
    if (!line.empty()) line += ' ';
    line += piece;
  }
  return text::truncate_code_points(line, DIAGNOSTIC_TEXT_MAX_CHARS);
}

std::string sanitize_diagnostic_text(const std::string& text) { return sanitize_diagnostic_text(std::string_view(text)); }

std::string sanitize_diagnostic_text(const char* text) {
  return sanitize_diagnostic_text(std::string_view(text == nullptr ? "" : text));
}

std::string sanitize_diagnostic_text(const Json& value) {
  if (!pyjson::truthy(value)) return {};
  if (value.is_string()) return sanitize_diagnostic_text(std::string_view(value.get_ref<const std::string&>()));
  return sanitize_diagnostic_text(std::string_view(pyfloat::py_str(value)));
}

}  // namespace flyvane_v2::core::diagnostics
