#include "flyvane_v2/base/json_held_bytes.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2 {

std::size_t text_held_bytes(const std::string& text) noexcept {
  static const std::size_t in_place = std::string().capacity();
  return text.capacity() > in_place ? text.capacity() + 1 : 0;
}

std::size_t json_held_bytes(const Json& value) noexcept {
  switch (value.type()) {
    case Json::value_t::object: {
      const auto& object = value.get_ref<const Json::object_t&>();
      // The members' block as building member by member leaves it (a power of two; a copied
      // object's is exact, but most are built or parsed), and past a handful of members the
      // index of positions as a rebuild at this size makes it.
      std::size_t bytes = sizeof(Json::object_t);
      if (!object.empty()) bytes += std::bit_ceil(object.size()) * sizeof(Json::object_t::value_type);
      if (object.size() > Json::object_t::kIndexThreshold) {
        bytes += std::max<std::size_t>(32, std::bit_ceil(object.size() * 4)) * sizeof(std::uint32_t);
      }
      for (const auto& [key, member] : object) bytes += text_held_bytes(key) + json_held_bytes(member);
      return bytes;
    }
    case Json::value_t::array: {
      const auto& array = value.get_ref<const Json::array_t&>();
      std::size_t bytes = sizeof(Json::array_t) + array.capacity() * sizeof(Json);
      for (const Json& item : array) bytes += json_held_bytes(item);
      return bytes;
    }
    case Json::value_t::string:
      return sizeof(Json::string_t) + text_held_bytes(value.get_ref<const Json::string_t&>());
    case Json::value_t::binary:
      return sizeof(Json::binary_t) + value.get_binary().capacity();
    default:
      return 0;
  }
}

}  // namespace flyvane_v2
