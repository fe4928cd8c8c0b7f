// Payload lookups shared by the MSFS and X-Plane switch resolvers. Included by their
// sources only: it needs the full Json type, and everything here sits on the per-packet
// path, so it stays inline.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::adapters::overlay_payload {

using Object = Json::object_t;

[[nodiscard]] inline const Object* object_of(const Json& value) noexcept {
  return value.is_object() ? &value.get_ref<const Object&>() : nullptr;
}

// A present value: the key is held and its value is not null.
[[nodiscard]] inline const Json* present(const Object* object, std::string_view key) {
  if (object == nullptr) return nullptr;
  auto it = object->find(key);
  if (it == object->end() || it->second.is_null()) return nullptr;
  return &it->second;
}

[[nodiscard]] inline const Json* non_null(const Json* value) noexcept {
  return value != nullptr && !value->is_null() ? value : nullptr;
}

// The member of the packet under exactly `key`, null values included; nullptr when none.
[[nodiscard]] inline const Json* exact_entry(const CaselessIndex& packet, std::string_view key) {
  const Json* payload = packet.payload();
  if (payload == nullptr) return nullptr;
  const Object& object = payload->get_ref<const Object&>();
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

// A present value of a packet key: the exact member when it holds no null, else the
// caseless winner of `packet` when that holds no null.
[[nodiscard]] inline const Json* present(const CaselessIndex& packet, std::string_view key) {
  const CaselessIndex::Positions found = packet.positions(key);
  if (found.exact == CaselessIndex::npos && found.caseless == CaselessIndex::npos) return nullptr;
  const auto* members = packet.payload()->get_ref<const Object&>().data();
  if (found.exact != CaselessIndex::npos && !members[found.exact].second.is_null()) return &members[found.exact].second;
  if (found.caseless != CaselessIndex::npos && !members[found.caseless].second.is_null()) {
    return &members[found.caseless].second;
  }
  return nullptr;
}

// The values of one lookup; a handful in practice, so they stay on the stack.
class ValueBuffer {
 public:
  void push_back(const Json* value) {
    if (heap_.empty() && count_ < inline_.size()) {
      inline_[count_++] = value;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(count_));
    heap_.push_back(value);
  }
  [[nodiscard]] std::span<const Json* const> span() const noexcept {
    if (!heap_.empty()) return {heap_.data(), heap_.size()};
    return {inline_.data(), count_};
  }
  [[nodiscard]] bool empty() const noexcept { return span().empty(); }

 private:
  std::array<const Json*, 16> inline_;  // only the first count_ are set and read
  std::size_t count_ = 0;
  std::vector<const Json*> heap_;
};

// Lets the signal tables be searched with a string_view without building a key.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace flyvane_v2::adapters::overlay_payload
