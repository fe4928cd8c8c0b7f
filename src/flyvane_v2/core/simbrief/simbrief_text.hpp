// The SimBrief text normalisers and the OFP link policy: pure rules that turn settings
// texts, XML texts and stored attachment payloads into canonical form, and the one rule
// that decides whether an OFP PDF link may be attached, opened or reported. They read no
// window state and may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/app/value_text.hpp"

namespace flyvane_v2::core {

// The SimBrief service's bare registered domain; OFP links live on it or a subdomain.
inline constexpr std::string_view SIMBRIEF_DOMAIN = "simbrief.com";
// Where relative OFP PDF file names live below the site root.
inline constexpr std::string_view SIMBRIEF_OFP_FILE_DIR = "ofp/flightplans/";

// "linked", "partial", "missing" or "failed"; anything else is "missing".
[[nodiscard]] std::string normalize_simbrief_status(const Json& value);

struct SimbriefOfpId {
  std::optional<std::string> ofp_id;
  bool invalid = false;  // a non-empty value was refused
  friend bool operator==(const SimbriefOfpId&, const SimbriefOfpId&) = default;
};
// At most 32 code points of letters, digits (any script), "_" and "-", case kept.
[[nodiscard]] SimbriefOfpId normalize_simbrief_ofp_id(const Json& value);

// A loose OFP link or file name made a full link on the SimBrief site; absent for blank.
[[nodiscard]] std::optional<std::string> normalize_simbrief_ofp_url(const Json& value);
// The OFP link policy: http(s), no user information, the SimBrief domain or a subdomain,
// a path below "/ofp/" without "/../", no control characters.
[[nodiscard]] bool is_allowed_simbrief_ofp_url(const Json& value);

struct SimbriefUrlParts {
  std::optional<std::string> host;
  std::optional<std::string> file_name;
  friend bool operator==(const SimbriefUrlParts&, const SimbriefUrlParts&) = default;
};
// An allowed link's host and PDF file name, so diagnostics can name them without the link.
[[nodiscard]] SimbriefUrlParts safe_simbrief_url_parts(const Json& value);

// A runway designator: two digits 01..36 with an optional L, C or R.
[[nodiscard]] std::optional<std::string> normalize_runway_name(const Json& value);

}  // namespace flyvane_v2::core
