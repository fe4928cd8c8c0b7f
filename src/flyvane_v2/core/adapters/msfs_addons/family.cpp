/*
 * Works out which add-on aircraft family a packet shows and turns that into the family flags of a
 * pass. Six identity texts are each taken from the first alias that yields usable text, normalised
 * to lower case, and searched for tokens by a fixed sequence of tests in which the first match
 * wins. The plain detection function does this afresh, while the memo replays the alias reads of
 * its last full run and keeps the old hint when they are unchanged. Both end in hint_from_fields,
 * so they agree only while they read the aliases in the same order and stop at the same one.
 */
#include "flyvane_v2/core/adapters/msfs_addons/family.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <span>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/grading.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"
#include "flyvane_v2/core/adapters/overlay_text.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::adapters {

namespace {

using namespace msfs_addons_detail;

using Tokens = std::span<const std::string_view>;

// Order within each alias list is priority: the first alias with usable text wins and the later
// ones are not read. Reordering a list can therefore change the hint of a packet that carries
// several of them.
constexpr PacketKey kTitleAliases[] = {"title", "aircraft_title", "aircraft_name", "sim_title", "TITLE"};
constexpr PacketKey kModelAliases[] = {"model", "aircraft_model", "sim_model", "atc_model", "atc model", "ATC MODEL"};
constexpr PacketKey kPackageAliases[] = {"package",      "aircraft_package", "sim_package",
                                         "package_name", "package_folder",   "aircraft_folder"};
constexpr PacketKey kPublisherAliases[] = {"publisher", "aircraft_publisher", "sim_publisher",
                                           "author",    "aircraft_author",    "vendor"};
constexpr PacketKey kIcaoAliases[] = {"icao", "icao_type", "aircraft_icao", "atc_type", "atc type", "ATC TYPE"};
constexpr PacketKey kTypeAliases[] = {"type", "aircraft_type"};
// The identity fields in the order the hint reads them: title, model, package, publisher,
// ICAO designator, type.
constexpr std::array<std::span<const PacketKey>, 6> kIdentityFields = {
    kTitleAliases, kModelAliases, kPackageAliases, kPublisherAliases, kIcaoAliases, kTypeAliases};

// Tokens must be lower case, because they are searched for by exact bytes in texts that are
// already lowered.
constexpr std::string_view kFbwIdentityTokens[] = {"flybywire", "fly by wire", "fbw", "a32nx"};
constexpr std::string_view kFbwAirbusFamilyTokens[] = {"a32nx", "a320", "a-320", "a20n", "neo"};
constexpr std::string_view kPmdgMakerTokens[] = {"pmdg", "precision manuals"};
// "737" already covers "b737" and "b-737", but not "b738", "b739" or "b736", which need entries of
// their own.
constexpr std::string_view kB737Tokens[] = {"737", "b737", "b-737", "b738", "b739", "b736", "73x", "b37"};
// The title and designator lists serve the test that runs without a maker name, where both must
// match. The longer list above is used only once a maker token has been found.
constexpr std::string_view kB737TitleTokens[] = {"737", "b737", "b-737", "73x"};
constexpr std::string_view kB737DesignatorTokens[] = {"b737", "b-737", "b738", "b739", "b736", "b37"};
constexpr std::string_view kB777Tokens[] = {"777", "b777", "b-777", "b77", "b77w", "b77l"};
constexpr std::string_view kB777TitleTokens[] = {"777", "b777", "b-777", "77w", "777-300"};
constexpr std::string_view kB777DesignatorTokens[] = {"b777", "b-777", "b77", "b77w", "b77l"};
// This list is a veto: a match anywhere in the six texts rules the A359 family out.
constexpr std::string_view kA35kTokens[] = {"a35k", "a350-1000", "a350 1000", "a3501000"};
constexpr std::string_view kA359Tokens[] = {"a359", "a350-900", "a350 900", "a350900"};
constexpr std::string_view kFenixIdentityTokens[] = {"fenix", "fenixsim"};
constexpr std::string_view kFenixAirbusFamilyTokens[] = {"a319", "a-319", "a320", "a-320",
                                                         "a321", "a-321", "a20n", "a21n"};
constexpr std::string_view kFslabsTokens[] = {"fslabs", "flight sim labs", "flightsimlabs"};
constexpr std::string_view kA321Tokens[] = {"a321", "a21n", "a321neo", "a321-2"};
constexpr std::string_view kA321TitleTokens[] = {"a321"};

// Matches substrings, not whole words, so "b77" also hits "b77w" and "neo" hits inside a longer
// word. A short new token can match more than intended.
[[nodiscard]] bool has_any(std::string_view text, Tokens tokens) noexcept {
  if (text.empty()) return false;
  return std::any_of(tokens.begin(), tokens.end(),
                     [text](std::string_view token) { return text.find(token) != std::string_view::npos; });
}

// The non-empty fields joined with one blank, in the order given.
[[nodiscard]] std::string join_fields(std::initializer_list<const std::string*> fields) {
  // The blank keeps two fields from forming a token together: "a3" and "20" give "a3 20", not
  // "a320". Tokens that contain a blank can still span two fields, as "a350" followed by "900"
  // matches "a350 900".
  std::string out;
  for (const std::string* field : fields) {
    if (field->empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += *field;
  }
  return out;
}

// An alias that is present but normalises to nothing does not end the search: an empty "title"
// falls through to "aircraft_title".
[[nodiscard]] std::string pick(const PacketLookup& get, std::span<const PacketKey> aliases) {
  for (const PacketKey& alias : aliases) {
    std::string text = normalize_identity_hint(get.get(alias));
    if (!text.empty()) return text;
  }
  return {};
}

// Case-insensitive test of an ASCII upper-case literal against upper(s); non-ASCII text
// goes through the full mapping since one code point can upper-case to several.
[[nodiscard]] bool upper_starts_with(std::string_view s, std::string_view upper_literal) {
  if (!overlay_text::is_ascii(s)) return text::starts_with(text::to_upper(s), upper_literal);
  return s.size() >= upper_literal.size() && text::ascii_upper(s.substr(0, upper_literal.size())) == upper_literal;
}

// The family the six identity texts name.
std::string_view hint_from_fields(const std::array<std::string, kIdentityFields.size()>& texts);

}  // namespace

// Gives the lower-case text the token tests search, or an empty string for a value that says
// nothing: null, false, zero, an empty container or only white space. Other numbers become text,
// so an integer 737 can still match the token "737".
std::string normalize_identity_hint(const Json* value) {
  if (value == nullptr) return {};
  std::string text;
  switch (value->type()) {
    case Json::value_t::boolean:
      if (!value->get<bool>()) return {};
      text = "true";
      break;
    case Json::value_t::number_integer:
      if (value->get<std::int64_t>() == 0) return {};
      text = std::to_string(value->get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      if (value->get<std::uint64_t>() == 0) return {};
      text = std::to_string(value->get<std::uint64_t>());
      break;
    case Json::value_t::number_float: {
      const double x = value->get<double>();
      if (x == 0.0 || !std::isfinite(x)) return {};  // a non-finite number names no aircraft
      text = pyfloat::repr(x);
      break;
    }
    case Json::value_t::string:
      text = value->get_ref<const std::string&>();
      break;
    case Json::value_t::array:
    case Json::value_t::object:
      if (value->empty()) return {};
      text = pyfloat::py_str(*value);
      break;
    default:
      return {};
  }

  // Only blanks and tabs collapse; other white space inside the text stays.
  std::string collapsed;
  collapsed.reserve(text.size());
  {
    const std::string_view trimmed = overlay_text::strip_view(text);
    // A run of blanks is only remembered and then written as one blank before the next other
    // character, so "A320 \t neo" becomes "A320 neo".
    bool pending_blank = false;
    for (const char c : trimmed) {
      if (c == ' ' || c == '\t') {
        pending_blank = !collapsed.empty();
        continue;
      }
      if (pending_blank) collapsed.push_back(' ');
      pending_blank = false;
      collapsed.push_back(c);
    }
  }
  std::string_view current = overlay_text::strip_view(collapsed);
  if (current.empty()) return {};

  // "ATCCOM.AC_MODEL_A320.0.text": an ATC localisation id with the readable text behind it.
  if (upper_starts_with(current, "ATCCOM.")) {
    // "ATCCOM.AC_MODEL_A320.0.text Airbus A320" becomes "airbus a320". Without a blank the id
    // itself is kept and goes on to the suffix cut below, giving "atccom.ac_model_a320", in which
    // "a320" is still found.
    if (const auto blank = current.find(' '); blank != std::string_view::npos) {
      const std::string_view rest = overlay_text::strip_view(current.substr(blank + 1));
      if (!rest.empty()) current = rest;
    }
  }
  // The readable text of a ".0.TEXT" resource name is what stands before the suffix.
  constexpr std::string_view kTextSuffix = ".0.TEXT";
  // ASCII case mapping keeps the length, so the suffix can be cut from the text directly. A text
  // that is nothing but the suffix has an empty head and is kept whole.
  if (overlay_text::is_ascii(current)) {
    if (current.size() >= kTextSuffix.size() &&
        text::ascii_upper(current.substr(current.size() - kTextSuffix.size())) == kTextSuffix) {
      const std::string_view head = overlay_text::strip_view(current.substr(0, current.size() - kTextSuffix.size()));
      if (!head.empty()) return text::ascii_lower(head);
    }
    return text::ascii_lower(current);
  }
  // Outside ASCII the upper-case form may differ in length, so cut it from that form.
  const std::string upper = text::to_upper(current);
  if (text::ends_with(upper, kTextSuffix)) {
    const std::string_view head =
        overlay_text::strip_view(std::string_view(upper).substr(0, upper.size() - kTextSuffix.size()));
    if (!head.empty()) return text::to_lower(head);
  }
  return text::to_lower(current);
}

std::string_view detect_runtime_aircraft_family_hint(const PacketLookup& get) {
  std::array<std::string, kIdentityFields.size()> texts;
  for (std::size_t i = 0; i < kIdentityFields.size(); ++i) texts[i] = pick(get, kIdentityFields[i]);
  return hint_from_fields(texts);
}

// Returns the stored hint when the reads match the last full run; otherwise it repeats the
// detection and records each read on the way.
std::string_view RuntimeFamilyHintMemo::hint(const PacketLookup& get) {
  if (same_reads_(get)) return hint_;
  reads_.clear();
  comparable_ = true;
  std::array<std::string, kIdentityFields.size()> texts;
  for (std::size_t i = 0; i < kIdentityFields.size(); ++i) {
    for (const PacketKey& alias : kIdentityFields[i]) {
      const Json* value = get.get(alias);
      if (value == nullptr) {
        // Absent aliases are recorded too, so a packet in which a higher-priority alias newly
        // appears is not mistaken for the previous one.
        reads_.push_back({});
        continue;
      }
      // Only texts are remembered: other kinds compare equal across kinds (1 and 1.0)
      // while their identity texts differ.
      if (!value->is_string()) comparable_ = false;
      std::string text = normalize_identity_hint(value);
      // The raw text is stored, not the normalised one, so the next comparison needs no
      // normalisation. The picked mark shows where reading of this field stopped.
      reads_.push_back({.present = true,
                        .picked = !text.empty(),
                        .text = value->is_string() ? value->get_ref<const std::string&>() : std::string()});
      if (!text.empty()) {
        texts[i] = std::move(text);
        break;
      }
    }
  }
  hint_ = hint_from_fields(texts);
  return hint_;
}

// Walks the aliases in recording order, with k as the position in the record. Any non-string value
// among the recorded reads forces a full run next time.
bool RuntimeFamilyHintMemo::same_reads_(const PacketLookup& get) const {
  if (!comparable_ || reads_.empty()) return false;
  std::size_t k = 0;
  for (const std::span<const PacketKey> field : kIdentityFields) {
    for (const PacketKey& alias : field) {
      if (k == reads_.size()) return false;
      const Read& read = reads_[k++];
      const Json* value = get.get(alias);
      if (value == nullptr) {
        if (read.present) return false;
        continue;
      }
      if (!read.present || !value->is_string() || value->get_ref<const std::string&>() != read.text) return false;
      // Aliases behind the picked one had no part in the hint and left no record, so they are
      // skipped without advancing k. With "title" picked, a changed "aircraft_title" still counts
      // as the same reads.
      if (read.picked) break;
    }
  }
  return k == reads_.size();
}

namespace {

// The index of each text is fixed by the order of kIdentityFields, so the two must change
// together. Every result is a string literal and outlives the texts it was derived from.
std::string_view hint_from_fields(const std::array<std::string, kIdentityFields.size()>& texts) {
  const std::string& title = texts[0];
  const std::string& model = texts[1];
  const std::string& package = texts[2];
  const std::string& publisher = texts[3];
  const std::string& icao = texts[4];
  const std::string& aircraft_type = texts[5];

  // Fields are lower case already; lowering again is the identity.
  const std::string combined_lower = join_fields({&title, &model, &package, &publisher, &icao, &aircraft_type});
  // The maker is looked for without the designator and type, and the airframe without the
  // publisher. "a32nx" is in both token lists, so a title of "a32nx" alone is enough.
  const std::string fbw_identity_text = join_fields({&title, &model, &package, &publisher});
  const std::string fbw_family_text = join_fields({&title, &model, &package, &icao, &aircraft_type});

  if (has_any(fbw_identity_text, kFbwIdentityTokens) && has_any(fbw_family_text, kFbwAirbusFamilyTokens)) {
    return "fbw_a32nx";
  }
  const bool pmdg_maker = has_any(combined_lower, kPmdgMakerTokens);
  const std::string designator_text = join_fields({&model, &icao, &aircraft_type});
  if (pmdg_maker && has_any(combined_lower, kB737Tokens)) return "pmdg737";
  // Without a maker name, the title and a designator must agree: title "boeing 737-800" with ICAO
  // "b738" gives "pmdg737", while the title alone does not.
  if (has_any(title, kB737TitleTokens) && has_any(designator_text, kB737DesignatorTokens)) return "pmdg737";
  if (pmdg_maker && has_any(combined_lower, kB777Tokens)) return "pmdg777";
  if (has_any(title, kB777TitleTokens) && has_any(designator_text, kB777DesignatorTokens)) return "pmdg777";
  // The model counts in both joined texts, so a model of "a359" suffices by itself. Otherwise
  // title and ICAO must both name it; a title of "a350-900" alone is not enough.
  if (!has_any(combined_lower, kA35kTokens) && has_any(join_fields({&model, &title}), kA359Tokens) &&
      has_any(join_fields({&model, &icao}), kA359Tokens)) {
    return "inibuilds_a359";
  }
  // The Fenix identity and family texts are those of FlyByWire.
  if (has_any(fbw_identity_text, kFenixIdentityTokens) && has_any(fbw_family_text, kFenixAirbusFamilyTokens)) {
    return "fenix";
  }
  // The maker must stand in the title or model; a publisher text alone does not count here.
  if (has_any(join_fields({&title, &model}), kFslabsTokens) &&
      (has_any(join_fields({&model, &icao}), kA321Tokens) || has_any(title, kA321TitleTokens))) {
    return "fslabs_a321";
  }
  return "unknown";
}

}  // namespace

// A specific profile name outranks the hint: profile "fenix" with hint "pmdg737" sets only the
// Fenix flag. Under the default profile the hint decides, and "unknown" or "fbw_a32nx" sets no
// flag.
MSFSFamilyFlags family_flags(std::string_view active_profile_name, std::string_view runtime_family_hint) noexcept {
  const bool generic = active_profile_name == kDefaultProfile;
  const auto active = [&](std::string_view family_key) {
    return active_profile_name == family_key || (generic && runtime_family_hint == family_key);
  };
  return MSFSFamilyFlags{
      .pmdg737_family_active = active("pmdg737"),
      .pmdg777_family_active = active("pmdg777"),
      .fenix_profile_active = active("fenix"),
      .inibuilds_a359_profile_active = active("inibuilds_a359"),
      .fslabs_a321_profile_active = active("fslabs_a321"),
  };
}

}  // namespace flyvane_v2::adapters
