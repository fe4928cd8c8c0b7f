// The one redaction of diagnostic data: whatever leaves the client as diagnostics (support
// bundles, the diagnostics snapshot, landing evidence texts) passes through here first.
// Pure functions over patterns compiled once; callable from several threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core::diagnostics {

// A key is secret-like when one of these occurs anywhere in it (lower-cased).
inline constexpr std::array<std::string_view, 8> SENSITIVE_KEY_MARKERS = {
    "api_key", "apikey", "secret", "token", "password", "authorization", "x-api", "bearer"};
// Personal identity fields; these match only as whole keys.
inline constexpr std::array<std::string_view, 3> SENSITIVE_IDENTITY_KEYS = {"pilot_name", "username", "user_name"};

inline constexpr std::string_view REDACTED = "***REDACTED***";
inline constexpr std::string_view REDACTED_PATH = "[REDACTED_PATH]";
inline constexpr std::string_view REDACTED_EMAIL = "[REDACTED_EMAIL]";

// What the masked parts become. The data tokens serve bundles and snapshots, where a
// secret's key word stays beside its masked value; the diagnostic-line tokens serve the
// one-line diagnostic texts, whose readers look for "[PATH]", "[SECRET]" and "[EMAIL]":
// they mask every Windows drive or share path (to the end of its line or the next quote),
// not only personal ones, and a key-value secret whole, key word included.
struct RedactionTokens {
  std::string_view bearer;  // the whole "Bearer <credential>"
  std::string_view secret;  // a secret value, or with `whole_secret` the key word and value
  std::string_view path;
  std::string_view email;
  bool every_drive_path = false;
  bool whole_secret = false;
};
inline constexpr RedactionTokens DATA_TOKENS{"Bearer ***REDACTED***", REDACTED, REDACTED_PATH, REDACTED_EMAIL, false,
                                             false};
inline constexpr RedactionTokens DIAGNOSTIC_LINE_TOKENS{"[SECRET]", "[SECRET]", "[PATH]", "[EMAIL]", true, true};

// "%Y%m%d_%H%M%SZ" in UTC (16 characters, whole seconds): the stamp of bundle file names.
[[nodiscard]] std::string utc_timestamp();
[[nodiscard]] std::string utc_timestamp(iso_time::SystemTime now);

// The key, trimmed and lower-cased, is an identity key or holds a secret marker.
[[nodiscard]] bool is_sensitive_key(std::string_view key);

// A new value: whatever stands under a sensitive key becomes REDACTED (a boolean under a
// key ending in "_present" stays), mappings and lists are walked, texts go through
// redact_text. `key` is the mapping key the value was found under (empty at the top).
// The walk recurses once per nesting level: values here are shallow, and parsed outside
// documents are depth-bounded by the reader.
[[nodiscard]] Json redact_data(const Json& value, std::string_view key = {});

// The text with bearer tokens, secret values, personal Windows, Unix and temporary paths
// and e-mail addresses masked (key words glued to a prefix such as access_token, quoted
// JSON keys, "passwd" and the credential after "Authorization: Basic" included). Ill-formed UTF-8 is replaced (U+FFFD) first, so the result
// is always valid UTF-8. Should the matcher give up on a text (its backtracking limits),
// the rest of that text is masked rather than passed on unredacted.
[[nodiscard]] std::string redact_text(std::string_view text);
[[nodiscard]] std::string redact_text(std::string_view text, const RedactionTokens& tokens);
[[nodiscard]] std::string redact_text(const std::string& text);
[[nodiscard]] std::string redact_text(const char* text);
// The same, the text masked where it stands: a long text that holds nothing to mask is not
// copied. True when it changed (ill-formed UTF-8 replaced, or something masked).
bool redact_text_in_place(std::string& text, const RedactionTokens& tokens = DATA_TOKENS);
[[nodiscard]] std::string redact_text(std::string&& text);
// The value's text form first (pyjson::TextRule::or_empty).
[[nodiscard]] std::string redact_text(const Json& value);

// The bounded one-line form of a diagnostic text: the value's text form (as redact_text
// takes it), paths "[PATH]", secrets "[SECRET]" and e-mail addresses "[EMAIL]"
// (DIAGNOSTIC_LINE_TOKENS), every run of white space one blank with none at the ends, cut to
// DIAGNOSTIC_TEXT_MAX_CHARS code points. Null, false, zero, empty text and empty containers
// give "".
inline constexpr std::size_t DIAGNOSTIC_TEXT_MAX_CHARS = 240;
[[nodiscard]] std::string sanitize_diagnostic_text(const Json& value);
[[nodiscard]] std::string sanitize_diagnostic_text(std::string_view text);
[[nodiscard]] std::string sanitize_diagnostic_text(const std::string& text);
[[nodiscard]] std::string sanitize_diagnostic_text(const char* text);

namespace detail {
// The same substitutions with no prefilter and every pattern tried at every position: the
// reference the fast path is checked and measured against.
[[nodiscard]] std::string redact_text_exhaustive(std::string_view text, const RedactionTokens& tokens);
}  // namespace detail

}  // namespace flyvane_v2::core::diagnostics
