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
//
// A typed mapping whose owner keeps it unchanged can be read in place instead: the object
// then shares the owner's hold on it and writes it when asked, nothing copied.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  // Key names in static storage (they must outlive every object that refers to them, and a
  // table's address names it to the writer for the process's lifetime), each printable ASCII
  // without '"' or '\\' (written without escaping).
  using StaticNames = std::span<const std::string_view>;

  FlatJsonObject() = default;  // {}
  // A copy of `mapping`; anything but a mapping gives {}.
  explicit FlatJsonObject(const Json& mapping);
  // The same, keys found in `names` in their order (a name may be skipped) kept as
  // references to it.
  FlatJsonObject(const Json& mapping, StaticNames names);
  // How a mapping read in place is written: its JSON and its text, as a copy of its members
  // would give them.
  struct Writer {
    Json (*to_json)(const void* mapping);
    void (*write_json)(const void* mapping, pyjson::TextWriter& writer);
  };
  // `mapping` (not null, with at least one member) read in place: it must stay unchanged
  // while this object or a copy of it lives, which holding it sees to.
  [[nodiscard]] static FlatJsonObject read_in_place(std::shared_ptr<const void> mapping, const Writer& writer) noexcept;
  FlatJsonObject(const FlatJsonObject& other) noexcept;
  FlatJsonObject(FlatJsonObject&& other) noexcept;
  FlatJsonObject& operator=(const FlatJsonObject& other) noexcept;
  FlatJsonObject& operator=(FlatJsonObject&& other) noexcept;
  // Inline: records hold many of them, most empty, and a call for each cost more than its test.
  ~FlatJsonObject() {
    if (block_ != nullptr) release_();
  }

  class Builder;

  [[nodiscard]] bool empty() const noexcept { return size_() == 0 && held_ == nullptr; }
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

  // One allocation: this header, `capacity` member slots (the first `size` written), then
  // `text_room` bytes of texts (the first `text_used` written). Offsets into the texts are
  // relative, so a block moves or grows by copying bytes.
  struct alignas(8) Block {
    std::atomic<std::uint32_t> holders{1};
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;
    std::uint32_t text_room = 0;
    std::uint32_t text_used = 0;

    [[nodiscard]] Member* members() noexcept { return reinterpret_cast<Member*>(this + 1); }
    [[nodiscard]] char* texts() noexcept { return reinterpret_cast<char*>(members() + capacity); }
    [[nodiscard]] static Block* make(std::size_t capacity, std::size_t text_room);
    static void destroy(Block* block) noexcept;
  };

  void copy_(const Json& mapping, StaticNames names);
  [[nodiscard]] std::size_t size_() const noexcept;
  [[nodiscard]] const Member* members_() const noexcept;
  [[nodiscard]] const char* text_() const noexcept;
  [[nodiscard]] std::string_view key_(const Member& member) const noexcept;
  void release_() noexcept;

  Block* block_ = nullptr;  // shared, never changed once made; null for no members
  const std::string_view* names_ = nullptr;  // the static key table, when keys refer to it
  // A mapping held whole instead of a block (a JSON copy when a value is a container, or
  // one read in place) and how it is written.
  std::shared_ptr<const void> held_;
  const Writer* writer_ = nullptr;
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
  // Inline: a record's copy appends some twenty members, each a few stores.
  void null(std::size_t name) { add_(name, Kind::null); }
  void boolean(std::size_t name, bool value) { add_(name, Kind::boolean).value.boolean = value; }
  void integer(std::size_t name, std::int64_t value) { add_(name, Kind::integer).value.integer = value; }
  void number(std::size_t name, double value) { add_(name, Kind::number).value.number = value; }
  void text(std::size_t name, std::string_view value) {
    const std::size_t needed = static_cast<std::size_t>(block_->text_used) + value.size();
    if (needed > block_->text_room) [[unlikely]] grow_texts_(needed);
    Member& member = add_(name, Kind::text);
    member.value.text.begin = block_->text_used;
    member.value.text.size = static_cast<std::uint32_t>(value.size());
    if (!value.empty()) std::memcpy(block_->texts() + block_->text_used, value.data(), value.size());
    block_->text_used += static_cast<std::uint32_t>(value.size());
  }
  [[nodiscard]] FlatJsonObject finish() &&;

 private:
  Member& add_(std::size_t name, Kind kind) {
    if (block_->size == block_->capacity) [[unlikely]] grow_members_();
    Member& member = block_->members()[block_->size++];
    member.key_begin = static_cast<std::uint32_t>(name);
    member.key_size = 0;
    member.kind = kind;
    member.static_key = true;
    member.value.integer = 0;
    return member;
  }
  void grow_members_();
  void grow_texts_(std::size_t needed);
  void grow_(std::size_t members, std::size_t text_bytes);

  const std::string_view* names_;
  Block* block_ = nullptr;  // owned until finish
};

}  // namespace flyvane_v2
