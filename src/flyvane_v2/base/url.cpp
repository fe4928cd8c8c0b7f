/*
 * Cuts a URL reference into its parts, reads details out of the authority, and joins or resolves
 * references. split is the entry: it checks the authority's brackets before storing it, and the
 * UrlReference methods search that stored text again on each call instead of caching host or port.
 * resolve splits both texts, merges the paths, removes dot segments and hands the result to
 * compose. An optional part that is present but empty differs from an absent one throughout: "p?"
 * keeps its "?" when composed. No state is shared between calls.
 */
#include "flyvane_v2/base/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::url {

namespace {

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// The authority without its user information.
std::string_view host_and_port(std::string_view authority) {
  // The last "@" ends the user information, so "a@b@h" leaves "h"; user_name and password cut at
  // the same one.
  const std::size_t at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

bool is_ipvfuture(std::string_view literal) {
  if (literal.size() < 4 || (literal[0] != 'v' && literal[0] != 'V')) return false;
  // Starts after the "v" and stops at the first character that is no hex digit, which must then be
  // the dot. The shortest form accepted has four characters, such as "v1.a".
  std::size_t i = 1;
  while (i < literal.size() && std::isxdigit(static_cast<unsigned char>(literal[i])) != 0) ++i;
  return i > 1 && i + 1 < literal.size() && literal[i] == '.';
}

bool is_ipv6_literal(std::string_view literal) {
  // inet_pton takes no zone, so "fe80::1%eth0" is tested as "fe80::1". The copy also supplies the
  // terminating null that a view lacks.
  const std::string address(literal.substr(0, literal.find('%')));
  in6_addr parsed{};
  return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// The bracket rules of an authority: both brackets or none, and a bracketed host that is
// an address literal.
bool authority_is_sound(std::string_view authority) {
  const std::string_view hostport = host_and_port(authority);
  // Brackets are looked for in the whole authority, user information included, so "[x]@h" gets
  // past the balance test and is refused because its host does not start with "[".
  const bool open = authority.find('[') != std::string_view::npos;
  const bool close = authority.find(']') != std::string_view::npos;
  if (open != close) return false;
  if (!open) return true;
  if (!hostport.starts_with('[')) return false;
  const std::size_t end = hostport.find(']');
  if (end == std::string_view::npos) return false;
  const std::string_view literal = hostport.substr(1, end - 1);
  return is_ipvfuture(literal) || is_ipv6_literal(literal);
}

// The length of the scheme that `text` starts with ("scheme:"), or npos when it has none.
std::size_t scheme_length(std::string_view text) {
  const std::size_t colon = text.find(':');
  // A "/", "?" or "#" before the colon puts the colon in a later part: "a/b:c" has no scheme.
  // Without such a delimiter the search gives npos, which is larger than any colon position. The
  // test for colon 0 also ensures that text[0] exists.
  if (colon == std::string_view::npos || colon == 0 || text.find_first_of("/?#") < colon ||
      std::isalpha(static_cast<unsigned char>(text[0])) == 0 ||
      !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    return std::string_view::npos;
  }
  return colon;
}

std::string merge(const UrlReference& base, std::string_view path) {
  if (base.authority && base.path.empty()) return "/" + std::string(path);
  const std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(path);
  // Replaces what follows the base's last slash: "/a/b" with "c" gives "/a/c".
  return base.path.substr(0, slash + 1) + std::string(path);
}

}  // namespace

std::optional<std::string> UrlReference::host() const {
  if (!authority) return std::nullopt;
  std::string_view hostport = host_and_port(*authority);
  std::string_view name;
  if (hostport.starts_with('[')) {
    const std::size_t end = hostport.find(']');
    // split refuses an unclosed bracket, but the authority is a public field and may be filled in
    // directly; then all after the "[" is the name.
    name = hostport.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  } else {
    name = hostport.substr(0, hostport.find(':'));
  }
  if (name.empty()) return std::nullopt;
  return text::to_lower(name);
}

bool UrlReference::has_user_info() const { return authority && authority->find('@') != std::string::npos; }

std::optional<std::string> UrlReference::port_text() const {
  if (!authority) return std::nullopt;
  std::string_view hostport = host_and_port(*authority);
  // Skips the bracketed address first, since its own colons would be taken for the port's:
  // "[::1]:80" leaves ":80".
  if (hostport.starts_with('[')) {
    const std::size_t end = hostport.find(']');
    hostport = end == std::string_view::npos ? std::string_view() : hostport.substr(end + 1);
  }
  const std::size_t colon = hostport.find(':');
  if (colon == std::string_view::npos || colon + 1 == hostport.size()) return std::nullopt;
  return std::string(hostport.substr(colon + 1));
}

std::optional<std::string> UrlReference::user_name() const {
  if (!authority) return std::nullopt;
  const std::size_t at = authority->rfind('@');
  if (at == std::string::npos) return std::nullopt;
  // The smaller position wins: "u:p@h" stops at the colon, while in "u@h:80" the colon belongs to
  // the port and the "@" decides. "@h" gives an empty name, not nullopt.
  return authority->substr(0, std::min(authority->find(':'), at));
}

std::optional<std::string> UrlReference::password() const {
  if (!authority) return std::nullopt;
  const std::size_t at = authority->rfind('@');
  if (at == std::string::npos) return std::nullopt;
  // Cutting at the "@" first keeps a port's colon out of the search. Later colons stay in the
  // password: "u:p:q@h" gives "p:q".
  const std::string_view info = std::string_view(*authority).substr(0, at);
  const std::size_t colon = info.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::string(info.substr(colon + 1));
}

void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // As a signed char, a byte above 0x7F could make the index into kHex negative. Byte 0xC3 is
    // written as "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '_' ||
        c == '.' || c == '-' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
}

std::optional<int> port_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so value is at most 65535 before the next multiplication and a
    // long run of digits cannot overflow.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<int>(value);
}

std::optional<UrlReference> split(std::string_view reference) {
  UrlReference parts;
  std::string_view rest = reference;
  if (const std::size_t colon = scheme_length(rest); colon != std::string_view::npos) {
    parts.scheme = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, end);
    if (!authority_is_sound(authority)) return std::nullopt;
    parts.authority = std::string(authority);
    rest.remove_prefix(end);
  }
  // The fragment comes off before the query because a "?" after the "#" belongs to the fragment:
  // "p?q#f?x" has query "q" and fragment "f?x".
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  parts.path = std::string(rest);
  return parts;
}

std::string compose(const UrlReference& parts) {
  std::string out;
  if (parts.scheme) out += *parts.scheme + ":";
  if (parts.authority) {
    out += "//" + *parts.authority;
  } else if (parts.path.starts_with("//")) {
    // Written as is, the path's first segment would read back as an authority (another
    // host): "/." keeps it a path and names the same resource.
    out += "/.";
  } else if (!parts.scheme && scheme_length(parts.path) != std::string_view::npos) {
    // Likewise a colon in the first segment of a relative path would read back as a scheme.
    out += "./";
  }
  out += parts.path;
  if (parts.query) out += "?" + *parts.query;
  if (parts.fragment) out += "#" + *parts.fragment;
  return out;
}

// Moves segments from input to output, and each round shortens input, so the loop ends. For
// "/a/b/../c", "/a" and "/b" are moved, "/../" drops "/b", and "/c" follows: "/a/c".
std::string remove_dot_segments(std::string_view path) {
  std::string input(path);
  std::string output;
  auto drop_last_segment = [&output] {
    const std::size_t slash = output.rfind('/');
    // Removes the slash along with the segment. An empty output stays empty, so surplus ".." stops
    // at the root: "/../a" gives "/a".
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      // Leaves the closing slash to open the next segment.
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.erase(0, 3);
      drop_last_segment();
    } else if (input == "/..") {
      // The slash left behind is moved in the next round, so "/a/b/.." ends as "/a/".
      input = "/";
      drop_last_segment();
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // The search starts past a leading slash, which belongs to the segment being moved; from 0
      // it would find that slash, move nothing and loop forever.
      const std::size_t next = input.find('/', input.starts_with('/') ? 1 : 0);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

std::optional<std::string> resolve(std::string_view base_text, std::string_view reference_text) {
  const std::optional<UrlReference> base = split(base_text);
  std::optional<UrlReference> reference = split(reference_text);
  if (!base || !base->scheme || !reference) return std::nullopt;
  if (reference->scheme && text::ascii_lower(*reference->scheme) == text::ascii_lower(*base->scheme) &&
      !reference->authority) {
    reference->scheme.reset();
  }
  if (reference->scheme) return std::string(reference_text);
  UrlReference target;
  target.scheme = base->scheme;
  // The base's fragment is never carried over.
  target.fragment = reference->fragment;
  if (reference->authority) {
    target.authority = reference->authority;
    target.path = remove_dot_segments(reference->path);
    target.query = reference->query;
    return compose(target);
  }
  target.authority = base->authority;
  if (reference->path.empty()) {
    target.path = base->path;
    // Tests presence, not content: "?" alone replaces the base's query with an empty one, while
    // "#f" keeps it.
    target.query = reference->query ? reference->query : base->query;
  } else {
    const std::string merged = reference->path.starts_with('/') ? reference->path : merge(*base, reference->path);
    target.path = remove_dot_segments(merged);
    target.query = reference->query;
  }
  return compose(target);
}

}  // namespace flyvane_v2::url
