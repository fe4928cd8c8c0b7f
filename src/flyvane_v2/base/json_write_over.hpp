// A JSON value made a copy of another reusing what it already holds: a stream writes each
// datagram's values over the last one's, which mostly have the same kinds and, for a
// mapping, the same keys in the same order, so no key text or room is made again.
#pragma once

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/same_bytes.hpp"

namespace flyvane_v2 {

namespace json_write_over_detail {
template <class T>
void assign_held(Json& slot, const Json& value) {
  *slot.get_ptr<T*>() = *value.get_ptr<const T*>();
}
}  // namespace json_write_over_detail

// Afterwards `slot` is the same as `value` (kinds, members in order, items): a value of the
// same kind is written in place (a text keeps its room), a mapping with the same keys in the
// same order and a list of the same length member by member, anything else copied whole.
inline void write_json_over(Json& slot, const Json& value) {
  using json_write_over_detail::assign_held;
  if (slot.type() == value.type()) {
    switch (value.type()) {
      case Json::value_t::number_float: return assign_held<Json::number_float_t>(slot, value);
      case Json::value_t::number_integer: return assign_held<Json::number_integer_t>(slot, value);
      case Json::value_t::number_unsigned: return assign_held<Json::number_unsigned_t>(slot, value);
      case Json::value_t::boolean: return assign_held<Json::boolean_t>(slot, value);
      case Json::value_t::string: return assign_held<Json::string_t>(slot, value);
      case Json::value_t::null: return;
      case Json::value_t::object: {
        auto& to = *slot.get_ptr<Json::object_t*>();
        const auto& from = *value.get_ptr<const Json::object_t*>();
        if (to.size() != from.size()) break;
        bool same_keys = true;
        for (std::size_t i = 0; i < from.size() && same_keys; ++i) {
          const std::string& a = to.data()[i].first;
          const std::string& b = from.data()[i].first;
          same_keys = a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
        }
        if (!same_keys) break;
        // Keys unchanged: the map's index stays right; only values are written.
        for (std::size_t i = 0; i < from.size(); ++i) write_json_over(to.data()[i].second, from.data()[i].second);
        return;
      }
      case Json::value_t::array: {
        auto& to = *slot.get_ptr<Json::array_t*>();
        const auto& from = *value.get_ptr<const Json::array_t*>();
        if (to.size() != from.size()) break;
        for (std::size_t i = 0; i < from.size(); ++i) write_json_over(to[i], from[i]);
        return;
      }
      default: break;
    }
  }
  slot = value;
}

}  // namespace flyvane_v2
