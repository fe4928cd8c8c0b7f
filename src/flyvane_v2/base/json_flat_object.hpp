// A compact, immutable copy of a JSON mapping whose values are scalars (null, truths,
// numbers, texts): every key and text in one buffer, one slot per member, so a copy of a
// mapping of twenty members costs two allocations instead of one or two per member. A
// mapping that holds a container is kept as a JSON copy instead. Its JSON and its text are
// those of the mapping it was made from (members in the same order, numbers of the same
// kind).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2 {

namespace pyjson {
class TextWriter;
}

class FlatJsonObject {
 public:
  FlatJsonObject() = default;  // {}
  // A copy of `mapping`; anything but a mapping gives {}.
  explicit FlatJsonObject(const Json& mapping);

  [[nodiscard]] bool empty() const noexcept { return members_.empty() && nested_ == nullptr; }
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;

 private:
  enum class Kind : std::uint8_t { null, boolean, integer, unsigned_integer, number, text };
  struct Member {
    std::uint32_t key_begin = 0;
    std::uint32_t key_size = 0;
    Kind kind = Kind::null;
    union {
      bool boolean;
      std::int64_t integer;
      std::uint64_t unsigned_integer;
      double number;
      struct {
        std::uint32_t begin;
        std::uint32_t size;
      } text;
    } value{};
  };

  std::string text_;              // the keys and texts, one after another
  std::vector<Member> members_;   // in the mapping's order
  std::shared_ptr<const Json> nested_;  // the whole mapping, when a value is a container
};

}  // namespace flyvane_v2
