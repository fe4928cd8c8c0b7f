#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2 {

const Json& json_null() noexcept {
  static const Json value;
  return value;
}

const Json& json_empty_object() noexcept {
  static const Json value = Json::object();
  return value;
}

}  // namespace flyvane_v2
