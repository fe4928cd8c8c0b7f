// The profile loader's building blocks, kept out of the public header: what the
// profile resolution and the tests use of them.
#pragma once

#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core::profile_loader_detail {

// One document normalised on its own (name, category, disabled_checks, limits,
// metadata, behavior_hints and extends set as the loader defines them).
[[nodiscard]] Json normalize_profile_dict(const Json& data, std::string_view default_name);
// Parent merged under child (both as read), with default_name for the child.
[[nodiscard]] Json merge_profile_dicts(const Json& parent, const Json& child, std::string_view default_name);
// Array -> array of the elements' text forms; anything else -> empty array.
[[nodiscard]] Json normalize_list(const Json& value);
// Object -> copy; anything else -> empty object.
[[nodiscard]] Json normalize_mapping(const Json& value);
// Objects merged recursively; every other child value replaces whole.
[[nodiscard]] Json deep_merge_mappings(const Json& parent, const Json& child);

}  // namespace flyvane_v2::core::profile_loader_detail
