#include "flyvane_v2/core/diagnostics/redaction.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

struct Step {
  const char* pattern;
  Replace replacement;
  bool keeps_group_one;  // group 1, then the replacement
  bool every_drive_path;  // runs only for tokens that mask every drive or share path
  // Necessary conditions, so a text that cannot match skips the matcher: at least one of
  // `any_byte` must occur (when given), `also_byte` too (when given), and, for ASCII text,
  // where no other character folds onto an ASCII letter, one of `ascii_words` caseless.
  std::string_view any_byte;
  std::string_view also_byte;
  std::initializer_list<std::string_view> ascii_words;
};

const Step kSteps[] = {
    {"(?i)(?:[A-Z]:\\\\|\\\\\\\\)[^\\r\\n\"']+", Replace::path, false, true, "\\", {}, {}},
    {"(?i)\\bBearer" FLYVANE_WS "+[A-Za-z0-9._~+/=-]+", Replace::bearer, false, false, {}, {}, {"bearer"}},
    // The credential of a Basic authorization header (the header keeps its name and scheme).
    {"(?i)(\\bauthorization\"?" FLYVANE_WS "*[:=]" FLYVANE_WS "*\"?Basic" FLYVANE_WS "+)[A-Za-z0-9+/=._~-]+",
     Replace::secret, true, false, ":=", {}, {"basic"}},
    {"(?i)(\"?[A-Za-z0-9_.-]*(?:api[_-]?key|apikey|secret|token|passw(?:or)?d|authorization|x-api|bearer)"
     "[A-Za-z0-9_.-]*\"?" FLYVANE_WS "*[:=]" FLYVANE_WS "*)\"([^\"\\r\\n]*)\"",
     Replace::quoted_secret, true, false, ":=", "\"", {"api", "secret", "token", "passw", "authorization", "bearer"}},
    {"(?i)\\b([A-Za-z0-9_.-]*(?:api[_-]?key|apikey|secret|token|passw(?:or)?d|authorization|x-api)"
     "[A-Za-z0-9_.-]*" FLYVANE_WS "*[:=]" FLYVANE_WS "*)(" FLYVANE_NOT_WS_OR ",;]+)",
     Replace::secret, true, false, ":=", {}, {"api", "secret", "token", "passw", "authorization"}},
    {"(?i)\\b[A-Z]:\\\\(?:Users|Documents and Settings)\\\\" FLYVANE_NOT_WS_OR "\"',;]+(?:\\\\" FLYVANE_NOT_WS_OR
     "\"',;]+)*",
     Replace::path, false, false, ":", "\\", {"users", "documents and settings"}},
    {"(?i)(?<![A-Za-z0-9])/(?:home|users|root)/" FLYVANE_NOT_WS_OR "\"',;]+", Replace::path, false, false, "/", {},
     {"/home/", "/users/", "/root/"}},
    {"(?i)(?<![A-Za-z0-9])/tmp/" FLYVANE_NOT_WS_OR "\"',;]+", Replace::path, false, false, "/", {}, {"/tmp/"}},
    {"(?i)\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}\\b", Replace::email, false, false, "@", {}, {}},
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
      int error = 0;
      PCRE2_SIZE offset = 0;
      codes_[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kSteps[i].pattern), PCRE2_ZERO_TERMINATED,
                                PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
      if (codes_[i] == nullptr) {
        // The patterns are constants of this file: a refusal is a broken build.
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        std::fprintf(stderr, "redaction pattern %zu does not compile at %zu: %s\n", i, static_cast<std::size_t>(offset),
                     reinterpret_cast<const char*>(message));
        std::abort();
      }
      // Without JIT support the interpreter matches the same way.
      (void)pcre2_jit_compile(codes_[i], PCRE2_JIT_COMPLETE);
    }
  }
  CompiledSteps(const CompiledSteps&) = delete;
  CompiledSteps& operator=(const CompiledSteps&) = delete;
  ~CompiledSteps() {
    for (auto* code : codes_) pcre2_code_free(code);
  }
  [[nodiscard]] const pcre2_code* code(std::size_t i) const { return codes_[i]; }

 private:
  pcre2_code* codes_[kStepCount] = {};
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

// What one pass over a text tells the prefilters: the ASCII punctuation the patterns need,
// whether the text is ASCII, and its ASCII-lowered form for the word tests.
struct TextScan {
  bool ascii = true;
  std::string lowered;  // only filled for ASCII text

  [[nodiscard]] bool has_any(std::string_view bytes) const {
    for (const char c : bytes) {
      if (present[static_cast<unsigned char>(c)]) return true;
    }
    return false;
  }
  bool present[128] = {};
};

void scan(std::string_view text, TextScan& out) {
  out.ascii = true;
  std::fill(std::begin(out.present), std::end(out.present), false);
  out.lowered.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      out.ascii = false;
      continue;
    }
    out.present[c] = true;
    out.lowered[i] = text::ascii_lower_char(static_cast<char>(c));
  }
}

bool may_match(const Step& step, const TextScan& scanned) {
  if (!step.any_byte.empty() && !scanned.has_any(step.any_byte)) return false;
  if (!step.also_byte.empty() && !scanned.has_any(step.also_byte)) return false;
  if (!scanned.ascii || step.ascii_words.size() == 0) return true;
  for (const auto word : step.ascii_words) {
    if (scanned.lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

// Every non-overlapping match, left to right, replaced; `text` is valid UTF-8. True when
// the text changed.
bool substitute(std::size_t index, std::string& text, const RedactionTokens& tokens) {
  const Step& step = kSteps[index];
  const pcre2_code* code = compiled_steps().code(index);
  pcre2_match_data* data = thread_match_data();
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  const std::size_t length = text.size();
  std::string out;
  std::size_t copied = 0;  // text before this offset is in `out` already
  std::size_t offset = 0;
  bool changed = false;
  while (offset <= length) {
    const int rc = pcre2_match(code, subject, length, offset, PCRE2_NO_UTF_CHECK, data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    changed = true;
    if (rc < 0) {
      // The matcher gave up (match or depth limit): nothing after here is known clean.
      out.append(text, copied, offset - copied);
      out += tokens.secret;
      copied = length;
      break;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    const std::size_t start = ovector[0];
    const std::size_t end = ovector[1];
    out.append(text, copied, start - copied);
    if (step.keeps_group_one && rc > 1 && ovector[2] != PCRE2_UNSET) {
      out.append(text, ovector[2], ovector[3] - ovector[2]);
    }
    switch (step.replacement) {
      case Replace::bearer: out += tokens.bearer; break;
      case Replace::secret: out += tokens.secret; break;
      case Replace::quoted_secret:
        out += '"';
        out += tokens.secret;
        out += '"';
        break;
      case Replace::path: out += tokens.path; break;
      case Replace::email: out += tokens.email; break;
    }
    copied = end;
    // No pattern here matches the empty text; should one, step past a whole code point.
    if (end == start) {
      if (end >= length) break;
      std::size_t next = end + 1;
      while (next < length && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      out.append(text, end, next - end);
      copied = next;
      offset = next;
    } else {
      offset = end;
    }
  }
  if (!changed) return false;
  if (copied < length) out.append(text, copied, length - copied);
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

std::string redact_text(std::string_view text, const RedactionTokens& tokens) {
  std::string out = text::is_valid_utf8(text) ? std::string(text) : text::sanitize_utf8(text);
  if (out.empty()) return out;
  // Most texts match nothing: one scan decides which patterns could match at all, and a
  // substitution, which changes the text, is followed by a fresh scan.
  thread_local TextScan scanned;
  scan(out, scanned);
  for (std::size_t i = 0; i < kStepCount; ++i) {
    if (kSteps[i].every_drive_path && !tokens.every_drive_path) continue;
    if (!may_match(kSteps[i], scanned)) continue;
    if (substitute(i, out, tokens)) scan(out, scanned);
  }
  return out;
}

std::string redact_text(const std::string& text) { return redact_text(std::string_view(text)); }

std::string redact_text(const char* text) { return redact_text(std::string_view(text == nullptr ? "" : text)); }

std::string redact_text(const Json& value) {
  if (!pyjson::truthy(value)) return {};
  if (value.is_string()) return redact_text(value.get_ref<const std::string&>());
  return redact_text(pyfloat::py_str(value));
}

}  // namespace flyvane_v2::core::diagnostics
