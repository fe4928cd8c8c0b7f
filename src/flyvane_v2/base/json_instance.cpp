// The one place the JSON value type's members are compiled in sanitizer builds (json.hpp
// declares the instantiation extern there, so no other file compiles them again).
#include "flyvane_v2/base/json.hpp"

#if defined(FLYVANE_JSON_EXTERN_TEMPLATE)
template class nlohmann::basic_json<flyvane_v2::JsonObjectMap>;
#endif
