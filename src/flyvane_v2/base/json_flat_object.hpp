// A compact, immutable copy of a JSON mapping whose values are scalars (null, truths,
// numbers, texts): one slot per member and every key and text after them, all in one
// shared block, so a copy of a mapping of twenty members costs one allocation instead of
// one or two per member, and copying the copy costs a count. A mapping that holds a
// container is kept as a JSON copy instead. Its JSON and its text are those of the mapping
// it was made from (members in the same order, numbers of the same kind).
//
// Keys a caller names in a static table (the members of a record layout) are kept as
// references into that table instead of copies: copying an entry of a known layout then
// copies only its texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2 {

namespace pyjson {
class TextWriter;
}

class FlatJsonObject {
 public:
  // Key names in static storage (they must outlive every object that refers to them).
  using StaticNames = std::span<const std::string_view>;

  FlatJsonObject() = default;  // {}
  // A copy of `mapping`; anything but a mapping gives {}.
  explicit FlatJsonObject(const Json& mapping);
  // The same, keys found in `names` in their order (a name may be skipped) kept as
  // references to it.
  FlatJsonObject(const Json& mapping, StaticNames names);
  FlatJsonObject(const FlatJsonObject& other) noexcept;
  FlatJsonObject(FlatJsonObject&& other) noexcept;
  FlatJsonObject& operator=(const FlatJsonObject& other) noexcept;
  FlatJsonObject& operator=(FlatJsonObject&& other) noexcept;
  ~FlatJsonObject();

  class Builder;

  [[nodiscard]] bool empty() const noexcept { return size_() == 0 && nested_ == nullptr; }
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;

 private:
  enum class Kind : std::uint8_t { null, boolean, integer, unsigned_integer, number, text };
  // Every member set where it is made (no initialisers: a copy fills its slots on the
  // stack first, and they are not zeroed just to be written over).
  struct Member {
    std::uint32_t key_begin;  // into the block's texts, or the index in names_ for a static key
    std::uint32_t key_size;
    Kind kind;
    bool static_key;
    union {
      bool boolean;
      std::int64_t integer;
      std::uint64_t unsigned_integer;
      double number;
      struct {
        std::uint32_t begin;
        std::uint32_t size;
      } text;
    } value;
  };

  struct Block;  // a count of holders, the member slots, then the texts

  void copy_(const Json& mapping, StaticNames names);
  [[nodiscard]] std::size_t size_() const noexcept;
  [[nodiscard]] const Member* members_() const noexcept;
  [[nodiscard]] const char* text_() const noexcept;
  [[nodiscard]] std::string_view key_(const Member& member) const noexcept;
  void release_() noexcept;

  Block* block_ = nullptr;  // shared, never changed once made; null for no members
  const std::string_view* names_ = nullptr;  // the static key table, when keys refer to it
  std::shared_ptr<const Json> nested_;  // the whole mapping, when a value is a container
};

// Members appended one by one under names of a static table, for a caller that holds the
// values typed; the result is what the mapping of those members would copy to. Names must
// be distinct.
class FlatJsonObject::Builder {
 public:
  // `members` and `text_bytes` (the sum of the texts' sizes) are the room made up front;
  // more members or texts grow it.
  Builder(StaticNames names, std::size_t members, std::size_t text_bytes);
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  ~Builder();
  void null(std::size_t name);
  void boolean(std::size_t name, bool value);
  void integer(std::size_t name, std::int64_t value);
  void number(std::size_t name, double value);
  void text(std::size_t name, std::string_view value);
  [[nodiscard]] FlatJsonObject finish() &&;

 private:
  Member& add_(std::size_t name, Kind kind);
  void grow_(std::size_t members, std::size_t text_bytes);

  const std::string_view* names_;
  Block* block_ = nullptr;  // owned until finish
};

}  // namespace flyvane_v2
