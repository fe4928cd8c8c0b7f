/*
 * Gathers the compile-time constants of update_trust.hpp into one JSON object and returns its
 * text. Apart from `component`, nothing read at run time affects the result.
 */
#include "flyvane_v2/core/update/update_trust_probe.hpp"

#include <algorithm>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/update/update_trust.hpp"

namespace flyvane_v2::core {

std::string packaged_trust_identity(std::string_view component) {
  // std::string orders by unsigned bytes, which for UTF-8 is the order of the characters.
  std::vector<std::string> ids;
  ids.reserve(PINNED_KEYS.size());
  // The ids are copied because PINNED_KEYS is constant and cannot be sorted in place; sorting
  // makes builds that list the same keys in another order give the same text.
  for (const PinnedKey& key : PINNED_KEYS) ids.emplace_back(key.key_id);
  std::sort(ids.begin(), ids.end());
  Json key_ids = Json::array();
  for (std::string& id : ids) key_ids.push_back(std::move(id));

  Json identity = Json::object();
  identity["approved_host"] = std::string(APPROVED_HOST);
  // Copied as given, so the lines of two different components differ at least here.
  identity["component"] = std::string(component);
  identity["enforcement_mode"] = std::string(ENFORCEMENT_MODE);
  identity["immutable_path_prefix"] = std::string(IMMUTABLE_PATH_PREFIX);
  identity["pinned_key_ids"] = std::move(key_ids);
  identity["private_qa_candidate"] = PRIVATE_QA_CANDIDATE;
  identity["schema"] = PACKAGED_TRUST_IDENTITY_SCHEMA;
  pyjson::DumpsOptions options;
  options.sort_keys = true;
  return pyjson::dumps(identity, options);
}

}  // namespace flyvane_v2::core
