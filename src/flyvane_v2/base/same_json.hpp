// Exact sameness of two JSON values: kinds, members in order, items, float bits. Stricter
// than operator==, which calls 1 and 1.0 equal and a mapping equal to one with its members
// in another order; two values the same by this test write the same text. Cheaper than a
// copy of a mapping or list, so a value that mostly stays as it was is compared before it
// is written again.
#pragma once

#include <bit>
#include <cstdint>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/same_bytes.hpp"

namespace flyvane_v2 {

[[nodiscard]] inline bool same_json(const Json& a, const Json& b) noexcept {
  if (a.type() != b.type()) return false;
  const auto same_text = [](const std::string& x, const std::string& y) {
    return x.size() == y.size() && same_bytes(x.data(), y.data(), x.size());
  };
  switch (a.type()) {
    case Json::value_t::object: {
      const auto& x = *a.get_ptr<const Json::object_t*>();
      const auto& y = *b.get_ptr<const Json::object_t*>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same_text(x.data()[i].first, y.data()[i].first) || !same_json(x.data()[i].second, y.data()[i].second)) {
          return false;
        }
      }
      return true;
    }
    case Json::value_t::array: {
      const auto& x = *a.get_ptr<const Json::array_t*>();
      const auto& y = *b.get_ptr<const Json::array_t*>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same_json(x[i], y[i])) return false;
      }
      return true;
    }
    case Json::value_t::string: return same_text(*a.get_ptr<const Json::string_t*>(), *b.get_ptr<const Json::string_t*>());
    case Json::value_t::number_float:
      return std::bit_cast<std::uint64_t>(*a.get_ptr<const double*>()) ==
             std::bit_cast<std::uint64_t>(*b.get_ptr<const double*>());
    case Json::value_t::number_integer: return *a.get_ptr<const std::int64_t*>() == *b.get_ptr<const std::int64_t*>();
    case Json::value_t::boolean: return *a.get_ptr<const bool*>() == *b.get_ptr<const bool*>();
    case Json::value_t::null: return true;
    default: return a == b;
  }
}

}  // namespace flyvane_v2
