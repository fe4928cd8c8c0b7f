/*
 * Serialises a JSON value into one fixed text and hashes that text, so the digest does not depend
 * on the order in which object keys were added.
 */
#include "flyvane_v2/core/runway/runway_canonical_json.hpp"

#include <stdexcept>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/sha256.hpp"

namespace flyvane_v2::core {

std::optional<std::string> runway_canonical_json(const Json& value) {
  pyjson::DumpsOptions options;
  options.ensure_ascii = true;
  options.sort_keys = true;
  options.allow_nan = false;
  options.item_separator = ",";
  options.key_separator = ":";
  return pyjson::try_dumps(value, options);
}

std::string runway_canonical_sha256(const Json& value) {
  const auto text = runway_canonical_json(value);
  // Without a text there is nothing to hash, so non-finite numbers end here.
  if (!text) throw std::domain_error("Out of range float values are not JSON compliant");
  return sha256_hex(*text);
}

}  // namespace flyvane_v2::core
