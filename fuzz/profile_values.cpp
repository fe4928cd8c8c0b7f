// The readers of profile values that arrive in packets and payloads: the family and category
// vocabulary, the resolution of a profile context from a profile value and its hints, the
// record and merge of profile documents, and the probe check of a listener payload. The
// input is one JSON value; an array gives [profile, profile hint, family hint, category hint]
// (and its first two elements as parent and child documents), any other value is all four.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/profiles/profile_loader_detail.hpp"
#include "flyvane_v2/core/profiles/profile_probe.hpp"
#include "flyvane_v2/core/profiles/profile_resolution.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
using namespace flyvane_v2::core;

// Aborting is what makes the fuzzer report the input. Since it never returns, the code after each
// check may rely on what was checked.
[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n  %s\n", what, detail.c_str());
  std::abort();
}

// A small profiles folder, written once: resolution loads the profiles a value names.
const ProfileLoader& loader() {
  // The folder is declared ahead of the loader because the loader's initialiser writes into it.
  // Statics are destroyed in reverse order, so the folder also outlives the loader.
  static const fuzz::ScratchFolder dir("flyvane_fuzz_profile_values");
  static const ProfileLoader folder_loader = [] {
    test::write_file(dir.path() / "base_airliner.json", R"({"category": "airliner", "limits": {"vs": 1000}})");
    // Parent and child both set limits.vs, 1000 against 900, so loading this name has a real
    // conflict to merge along the extends link.
    test::write_file(dir.path() / "zibo.json",
                     R"({"extends": "base_airliner", "metadata": {"aircraft_family": "b737"}, "limits": {"vs": 900}})");
    // Valid JSON in an unusual shape: an upper-case category, and a list where the limits mapping
    // belongs.
    test::write_file(dir.path() / "custom.json", R"({"category": "GA", "limits": []})");
    // The text stops after the colon, so a value naming this profile reaches the load failure
    // path.
    test::write_file(dir.path() / "broken.json", R"({"category": )");
    return ProfileLoader(dir.path());
  }();
  return folder_loader;
}

// The match is exact and lower case. "GA" or "unknown" gives false, so the readers have to fold
// case before they answer.
bool is_category(std::string_view category) {
  return category == "airliner" || category == "turboprop" || category == "ga";
}

void check_vocabulary(const Json& value) {
  (void)normalize_hint_token(value);
  // No category is an acceptable answer for an arbitrary value; only a category outside the
  // vocabulary fails.
  if (const auto category = normalize_category(value); category && !is_category(*category)) {
    fail("a category that is none of the three", *category);
  }
  const auto family = family_from_value(value);
  if (!family) return;
  // Every family maps to a category; all but business jets have approach limits.
  if (!category_from_family(family)) fail("a family without a category", *family);
  const auto limits = family_limits(family);
  // Equal sides mean a fault. For business_jet the right side is true, so having limits fails; for
  // another family it is false, so lacking them fails.
  if (limits.has_value() == (*family == "business_jet")) fail("a family's limits are missing or extra", *family);
  if (limits && !limits->is_object()) fail("family limits that are not a mapping", *family);
}

void check_context(const ResolvedProfileContext& context, const Json& input) {
  // This holds in both directions: resolved with "unknown" fails, and so does unresolved with
  // "airliner".
  if (context.resolved != is_category(context.category)) fail("resolved disagrees with the category", pyjson::dumps(input));
  if (context.category != "unknown" && !is_category(context.category)) {
    fail("a context category that is none of the three", context.category);
  }
  const std::string_view source = context.source;
  // The family route is matched by its prefix, so the text after it is free. The other routes must
  // match whole, and a new source constant has to be added here or its contexts abort the run.
  const bool known_source = source == SOURCE_AIRCRAFT_PROFILE_OBJECT || source == SOURCE_INLINE_PROFILE_MAPPING ||
                            source == SOURCE_EXPLICIT_PROFILE || source == SOURCE_DETECTED_PROFILE_HINT ||
                            source == SOURCE_EXPLICIT_CATEGORY || source == SOURCE_DETECTED_CATEGORY ||
                            source == SOURCE_UNRESOLVED || source.starts_with(SOURCE_FAMILY_HINT_PREFIX);
  if (!known_source) fail("a context from an unknown route", context.source);
  if (context.limits && !context.limits->is_object()) fail("context limits that are not a mapping", pyjson::dumps(input));
  (void)pyjson::dumps(context.to_dict());
}

void resolve_and_check(const Json& profile, const ProfileContextHints& hints, const Json& input) {
  try {
    // The check runs inside the try as well, so an exception from turning the context into text is
    // reported with its message. Handlers are tried in order, which is why the load failure comes
    // before the general one.
    check_context(resolve_profile_context(profile, hints), input);
  } catch (const ProfileLoadError&) {
    // A named profile whose file fails: the call's own failure.
  } catch (const std::exception& e) {
    fail("resolution threw an exception that is not a load failure", e.what());
  }
}

void check_record(const AircraftProfile& profile, const Json& input) {
  // The record may come from a number, null or list, so name and category must be filled in even
  // when the input offers neither.
  if (profile.name.empty() || profile.category.empty()) fail("a record without name or category", pyjson::dumps(input));
  if (!profile.limits.is_object() || !profile.metadata.is_object() || !profile.behavior_hints.is_object()) {
    fail("a record mapping that is not an object", pyjson::dumps(input));
  }
  (void)pyjson::dumps(profile.to_dict());
}

void check_document(const Json& document, const Json& input) {
  if (!document.at("name").is_string() || !document.at("category").is_string()) {
    fail("a normalised document without text name and category", pyjson::dumps(input));
  }
  for (const Json& check : document.at("disabled_checks")) {
    if (!check.is_string()) fail("a disabled check that is not text", pyjson::dumps(input));
  }
  for (const char* key : {"limits", "metadata", "behavior_hints"}) {
    if (!document.at(key).is_object()) fail("a normalised mapping that is not an object", pyjson::dumps(input));
  }
}

// The payload's probe check is fail-closed: true only for a stable identity and a field
// marked fresh with the boolean true.
void check_probe(const Json& payload, std::string_view key) {
  // Only a true answer is verified. The lookups below depend on it, since a current probe implies
  // that both mappings and the key are present.
  if (!probe_is_current(payload, key)) return;
  const Json& identity = payload.at("_aircraft_identity");
  const Json& field = payload.at("_field_freshness").at(std::string(key));
  if (identity.at("state") != "stable" || field.at("fresh") != true) {
    fail("a probe counted current without a stable identity and a fresh field", pyjson::dumps(payload));
  }
  for (const char* generation : {"identity_generation", "profile_probe_generation"}) {
    const Json& number = identity.at(generation);
    // Booleans need their own test because JSON true is not a number and would slip past the sign
    // test. A generation of 0 passes; -1 and true fail.
    if (number.is_boolean() || (number.is_number() && number.get<double>() < 0)) {
      fail("a probe counted current on a generation that is no count", pyjson::dumps(payload));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pyjson::ParseResult parsed = pyjson::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok()) return 0;
  const Json& input = *parsed;
  // Static, because the lambda below hands out references to it.
  static const Json null_value = nullptr;
  auto element = [&](std::size_t i) -> const Json& {
    if (!input.is_array()) return input;
    // A short array is padded with null: ["zibo"] gives "zibo", null, null, null. The bare value
    // "zibo" is used for all four places.
    return i < input.size() ? input[i] : null_value;
  };
  const Json& profile = element(0);

  for (std::size_t i = 0; i < 4; ++i) check_vocabulary(element(i));
  (void)known_profile_name(profile, &loader());
  resolve_and_check(profile,
                    {.profile_hint = element(1), .family_hint = element(2), .category_hint = element(3), .loader = &loader()},
                    input);
  // With a null profile and no other hint, the value is tried purely as a family hint, so nothing
  // in the profile place can decide the result first.
  resolve_and_check(nullptr, {.family_hint = profile, .loader = &loader()}, input);

  const AircraftProfile record = ProfileLoader::from_dict(profile);
  check_record(record, input);
  // With neither profile nor hints the context must still be well formed.
  resolve_and_check(nullptr, {.loader = &loader()}, input);
  try {
    // A record is already built, so unlike in resolve_and_check even a load failure counts as a
    // fault here.
    check_context(resolve_profile_context(record, {.loader = &loader()}), input);
  } catch (const std::exception& e) {
    fail("resolving a record threw", e.what());
  }
  // Input that is not an array is merged with itself, and a one-element array gets a null child.
  // The result must meet the same rules as a single normalised document.
  const Json merged = profile_loader_detail::merge_profile_dicts(element(0), element(1), "child");
  check_document(merged, input);
  check_document(profile_loader_detail::normalize_profile_dict(profile, "child"), input);
  check_record(ProfileLoader::from_dict(merged, "child"), input);

  check_probe(input, "");
  // The keys come from the input's own mapping, since invented ones would rarely match a field
  // marked fresh. The empty key above is tried even when there is no such mapping.
  if (const Json* freshness = find_entry(input, "_field_freshness"); freshness != nullptr && freshness->is_object()) {
    for (const auto& [key, unused] : freshness->items()) check_probe(input, key);
  }
  return 0;
}
