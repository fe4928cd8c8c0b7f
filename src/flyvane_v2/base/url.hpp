// URL references as RFC 3986 splits them (scheme, authority, path, query, fragment), the
// host and user information of an authority, and reference resolution against a base.
// Texts are taken as given: nothing is percent-decoded or re-encoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace flyvane_v2::url {

struct UrlReference {
  std::optional<std::string> scheme;     // as written; absent without "scheme:"
  std::optional<std::string> authority;  // after "//"; present but empty for "scheme:///path"
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The authority's host: lower case, without user information, port and brackets;
  // absent when there is no authority or its host is empty.
  [[nodiscard]] std::optional<std::string> host() const;
  // Whether the authority carries an "@" (user information, even an empty one).
  [[nodiscard]] bool has_user_info() const;
  // The port as written after the host's ":" (after "]:" for a bracketed host); absent without
  // one or with nothing after the ":". Read it with port_number.
  [[nodiscard]] std::optional<std::string> port_text() const;
  // The user information's name (before its first ":") and password (after it), as written;
  // absent without user information, the password also without a ":".
  [[nodiscard]] std::optional<std::string> user_name() const;
  [[nodiscard]] std::optional<std::string> password() const;
};

// The reference's parts; nullopt when it cannot be split: an authority with an unbalanced
// "[" or "]", or a bracketed host that is neither an IPv6 address nor an IPvFuture form.
[[nodiscard]] std::optional<UrlReference> split(std::string_view reference);

// `text` appended in form encoding (Python's quote_plus): ASCII letters, digits and "_.-~" as
// they are, a blank as "+", every other byte as "%" and two upper-case hex digits.
void append_form_encoded(std::string& out, std::string_view text);

// A port text as a number: ASCII digits only (leading zeros allowed), 0 to 65535; else nullopt.
[[nodiscard]] std::optional<int> port_number(std::string_view text);

// The parts joined again (RFC 3986 section 5.3). Parts that would read back otherwise are
// written in an equivalent form that splits into the same authority and scheme: a path that
// starts with "//" without an authority gets "/." before it, a relative path whose first
// segment holds a colon gets "./".
[[nodiscard]] std::string compose(const UrlReference& parts);

// `reference` resolved against the absolute `base` (RFC 3986 section 5.2, dot segments
// removed), in the non-strict form: a reference whose scheme equals the base's and that has
// no authority is resolved as a relative one; a reference with another scheme comes back
// unchanged. nullopt when either cannot be split or the base has no scheme.
[[nodiscard]] std::optional<std::string> resolve(std::string_view base, std::string_view reference);

// RFC 3986 section 5.2.4.
[[nodiscard]] std::string remove_dot_segments(std::string_view path);

}  // namespace flyvane_v2::url
