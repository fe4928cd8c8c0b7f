/*
 * Packs a mapping of scalars into one reference-counted block of fixed-size slots followed by text
 * bytes, and turns that block back into a JSON value or into JSON text. A block comes from copy_,
 * which reads an existing mapping, or from the Builder, which appends typed values and hands its
 * block over in finish; from then on its contents stay unchanged and copies of the object share it
 * through the holder count. An object has a block, a held mapping or neither, and both output
 * paths test for the held mapping first. Keys found in a static table are stored as indices, which
 * lets write_json copy ready-made bytes for them.
 */
#include "flyvane_v2/base/json_flat_object.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"
#include "flyvane_v2/base/same_bytes.hpp"

namespace flyvane_v2 {

// Only the header is constructed; slots and text bytes are indeterminate until written. The holder
// count starts at 1 and that count belongs to the caller. Both sizes are narrowed to 32 bits here,
// which is why copy_ checks them beforehand.
FlatJsonObject::Block* FlatJsonObject::Block::make(std::size_t capacity, std::size_t text_room) {
  static_assert(sizeof(Block) % alignof(Member) == 0, "the slots follow the header");
  void* storage = ::operator new(sizeof(Block) + capacity * sizeof(Member) + text_room);
  Block* block = new (storage) Block;
  block->capacity = static_cast<std::uint32_t>(capacity);
  block->text_room = static_cast<std::uint32_t>(text_room);
  return block;
}

// Frees without looking at the holder count, so the caller must be the last holder: release_ after
// its count has dropped to zero, or a Builder with a block it has not handed over.
void FlatJsonObject::Block::destroy(Block* block) noexcept {
  block->~Block();
  ::operator delete(static_cast<void*>(block));
}

FlatJsonObject::FlatJsonObject(const Json& mapping) { copy_(mapping, {}); }

namespace {

// A mapping with a container kept as a JSON copy.
const FlatJsonObject::Writer kHeldJson{
    [](const void* mapping) { return *static_cast<const Json*>(mapping); },
    [](const void* mapping, pyjson::TextWriter& writer) { writer.value(*static_cast<const Json*>(mapping)); }};

// A static key table's names are written without escaping.
[[maybe_unused]] bool listed_names(FlatJsonObject::StaticNames names) {
  return std::all_of(names.begin(), names.end(), [](std::string_view name) {
    // A byte from 0x80 up fails whether char is signed or not: as a negative value it misses the
    // lower bound, as a positive one the upper.
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  });
}

}  // namespace

FlatJsonObject::FlatJsonObject(const Json& mapping, StaticNames names) {
  assert(listed_names(names) && "FlatJsonObject: a static name needs escaping");
  copy_(mapping, names);
}

// Keeps the address of `writer`, not a copy, so the Writer must outlive this object and its
// copies. No block is made; a non-null held_ is what sends to_json and write_json to the Writer.
FlatJsonObject FlatJsonObject::read_in_place(std::shared_ptr<const void> mapping, const Writer& writer) noexcept {
  FlatJsonObject out;
  out.held_ = std::move(mapping);
  out.writer_ = &writer;
  return out;
}

FlatJsonObject::FlatJsonObject(const FlatJsonObject& other) noexcept
    : block_(other.block_), names_(other.names_), held_(other.held_), writer_(other.writer_) {
  // Relaxed is enough: `other` already keeps the block alive, and taking one more hold publishes
  // nothing.
  if (block_ != nullptr) block_->holders.fetch_add(1, std::memory_order_relaxed);
}

// The source ends with neither block nor held mapping, so it reads as {}. Its leftover names_ and
// writer_ are harmless, since they matter only beside a block or a held mapping.
FlatJsonObject::FlatJsonObject(FlatJsonObject&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)),
      names_(other.names_),
      held_(std::move(other.held_)),
      writer_(other.writer_) {}

FlatJsonObject& FlatJsonObject::operator=(const FlatJsonObject& other) noexcept {
  // The temporary takes its hold on the new block before the move assignment lets go of the old
  // one, so two objects sharing one block never bring its count to zero here.
  if (this != &other) *this = FlatJsonObject(other);
  return *this;
}

FlatJsonObject& FlatJsonObject::operator=(FlatJsonObject&& other) noexcept {
  // Without this test a self-move would release the block and then take the null left behind,
  // losing the contents.
  if (this != &other) {
    release_();
    block_ = std::exchange(other.block_, nullptr);
    names_ = other.names_;
    held_ = std::move(other.held_);
    writer_ = other.writer_;
  }
  return *this;
}

void FlatJsonObject::release_() noexcept {
  // The release half orders this holder's reads before its decrement, and the acquire half makes
  // the last holder see those of the others before it frees the memory.
  if (block_ != nullptr && block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) Block::destroy(block_);
  block_ = nullptr;
}

std::size_t FlatJsonObject::size_() const noexcept { return block_ != nullptr ? block_->size : 0; }

const FlatJsonObject::Member* FlatJsonObject::members_() const noexcept {
  return block_ != nullptr ? block_->members() : nullptr;
}

const char* FlatJsonObject::text_() const noexcept { return block_ != nullptr ? block_->texts() : nullptr; }

// One walk takes every member's kind and value into slots on the stack, finds its key in
// `names` (the next name, or the one after it) and notes the texts still to copy (other
// keys, text values); the block is then made at its size, the texts copied into it, then
// the slots. A mapping of more texts than the note holds is walked a second time to copy
// them.
void FlatJsonObject::copy_(const Json& mapping, StaticNames names) {
  // Anything but an object, and an empty object too, leaves the fields at their defaults, which is
  // {}.
  if (!mapping.is_object()) return;
  const auto& object = mapping.get_ref<const Json::object_t&>();
  const std::size_t count = object.size();
  if (count == 0) return;
  constexpr std::size_t kStackMembers = 32;
  std::array<Member, kStackMembers> stack_members;  // each slot written before it is read
  std::vector<Member> heap_members;
  Member* slots = stack_members.data();
  // The vector gets its full size at once and is not resized later, because `note` keeps pointers
  // into the slots.
  if (count > kStackMembers) {
    heap_members.resize(count);
    slots = heap_members.data();
  }
  // One text still to copy, with the two slot fields that receive its offset and size once it has
  // a place in the block.
  struct Piece {
    const std::string* text;
    std::uint32_t* begin;
    std::uint32_t* size;
  };
  // A member may need two pieces, so the note can run out before the stack slots do: 20 members
  // with unlisted keys and text values make 40 pieces.
  constexpr std::size_t kNotedPieces = 32;
  std::array<Piece, kNotedPieces> pieces;  // written before it is read
  std::size_t noted = 0;
  bool overflow = false;  // more texts than kNotedPieces
  std::size_t bytes = 0;
  std::size_t next_name = 0;
  bool any_static = false;
  Member* member = slots;
  // Bounds-checked, so next_name may run past the table's end; with an empty table every key is
  // copied.
  const auto named = [&names](std::size_t at, const std::string& key) {
    return at < names.size() && names[at].size() == key.size() && same_bytes(names[at].data(), key.data(), key.size());
  };
  // The byte total is counted even when the note is full, since the block's size depends on it
  // either way.
  const auto note = [&](const std::string& text, std::uint32_t& begin, std::uint32_t& size) {
    bytes += text.size();
    if (noted < kNotedPieces) {
      pieces[noted++] = Piece{&text, &begin, &size};
    } else {
      overflow = true;
    }
  };
  for (const auto& [key, value] : object) {
    member->key_size = 0;
    // Matching only moves forward. With names a, b, c and keys a, c: a takes index 0, c fails
    // against b at 1 and matches at 2, and next_name becomes 3. A key out of order, or one beyond
    // two skipped names, is copied as text, which costs bytes but leaves the output the same.
    if (named(next_name, key)) {
      member->static_key = true;
      member->key_begin = static_cast<std::uint32_t>(next_name++);
      any_static = true;
    } else if (named(next_name + 1, key)) {
      member->static_key = true;
      member->key_begin = static_cast<std::uint32_t>(next_name + 1);
      next_name += 2;
      any_static = true;
    } else {
      member->static_key = false;
      note(key, member->key_begin, member->key_size);
    }
    // Clears the whole union first, as a truth sets just one byte of it and a null sets none.
    member->value.integer = 0;
    switch (value.type()) {
      case Json::value_t::null: member->kind = Kind::null; break;
      case Json::value_t::boolean:
        member->kind = Kind::boolean;
        member->value.boolean = *value.get_ptr<const bool*>();
        break;
      case Json::value_t::number_integer:
        member->kind = Kind::integer;
        member->value.integer = *value.get_ptr<const std::int64_t*>();
        break;
      case Json::value_t::number_unsigned:
        member->kind = Kind::unsigned_integer;
        member->value.unsigned_integer = *value.get_ptr<const std::uint64_t*>();
        break;
      case Json::value_t::number_float:
        member->kind = Kind::number;
        member->value.number = *value.get_ptr<const double*>();
        break;
      case Json::value_t::string:
        member->kind = Kind::text;
        note(value.get_ref<const std::string&>(), member->value.text.begin, member->value.text.size);
        break;
      case Json::value_t::binary:
      case Json::value_t::discarded: member->kind = Kind::null; break;
      default:  // a container: the mapping is kept whole
        // No block exists yet, so the slots filled so far are simply dropped. names_ is still null
        // as well.
        held_ = std::make_shared<const Json>(mapping);
        writer_ = &kHeldJson;
        return;
    }
    ++member;
  }
  // Offsets and sizes in the block are 32-bit; a mapping beyond them is held whole rather than cut
  // short. This must come before Block::make, which narrows both numbers.
  if (bytes > std::numeric_limits<std::uint32_t>::max() || count > std::numeric_limits<std::uint32_t>::max()) {
    held_ = std::make_shared<const Json>(mapping);
    writer_ = &kHeldJson;
    return;
  }
  // Left null when no key matched, so write_json then skips the lookup of runs.
  if (any_static) names_ = names.data();
  Block* block = Block::make(count, bytes);
  char* out = block->texts();
  std::uint32_t at = 0;
  // Appends one text at `at` and records where it went. The fields written are those of the local
  // slots, not of the block.
  const auto place = [&](std::string_view part, std::uint32_t& begin, std::uint32_t& size) {
    begin = at;
    size = static_cast<std::uint32_t>(part.size());
    if (!part.empty()) std::memcpy(out + at, part.data(), part.size());
    at += size;
  };
  if (!overflow) {
    for (std::size_t i = 0; i < noted; ++i) place(*pieces[i].text, *pieces[i].begin, *pieces[i].size);
  } else {
    // The second walk relies on the object's order being that of the first, so slot and member
    // stay in step. It places every text afresh, including those already noted.
    member = slots;
    for (const auto& [key, value] : object) {
      if (!member->static_key) place(key, member->key_begin, member->key_size);
      if (member->kind == Kind::text) {
        place(value.get_ref<const std::string&>(), member->value.text.begin, member->value.text.size);
      }
      ++member;
    }
  }
  // Has to follow the placing of texts: only now do the slots carry their final offsets.
  std::memcpy(static_cast<void*>(block->members()), slots, count * sizeof(Member));
  block->size = static_cast<std::uint32_t>(count);
  block->text_used = at;
  block_ = block;
}

std::string_view FlatJsonObject::key_(const Member& member) const noexcept {
  // The index means something only together with this object's names_, so block and table pointer
  // have to travel together in every copy and move.
  if (member.static_key) return names_[member.key_begin];
  return {text_() + member.key_begin, member.key_size};
}

FlatJsonObject::Builder::Builder(StaticNames names, std::size_t members, std::size_t text_bytes)
    : names_(names.data()), block_(Block::make(members, text_bytes)) {
  assert(listed_names(names) && "FlatJsonObject::Builder: a static name needs escaping");
}

FlatJsonObject::Builder::~Builder() {
  // Frees a block that finish did not take, whether the Builder was abandoned or finished empty.
  if (block_ != nullptr) Block::destroy(block_);
}

// Slots are copied unchanged because their offsets are relative to the start of the texts. block_
// is replaced, so a Member reference or text pointer obtained before the call is dead after it.
// The old block is freed directly, the Builder being its sole holder.
void FlatJsonObject::Builder::grow_(std::size_t members, std::size_t text_bytes) {
  Block* grown = Block::make(members, text_bytes);
  std::memcpy(static_cast<void*>(grown->members()), block_->members(), block_->size * sizeof(Member));
  if (block_->text_used != 0) std::memcpy(grown->texts(), block_->texts(), block_->text_used);
  grown->size = block_->size;
  grown->text_used = block_->text_used;
  Block::destroy(std::exchange(block_, grown));
}

// The added 1 lets a Builder made for no members grow: 0, 1, 3, 7.
void FlatJsonObject::Builder::grow_members_() { grow_(block_->capacity * 2 + 1, block_->text_room); }

void FlatJsonObject::Builder::grow_texts_(std::size_t needed) {
  // Doubling keeps repeated appends cheap, and `needed` covers one large text: with room for 10
  // bytes, needing 13 gives 20, while needing 50 gives 50.
  grow_(block_->capacity, std::max<std::size_t>(needed, static_cast<std::size_t>(block_->text_room) * 2));
}

// The Builder's single hold passes to the result without touching the count. block_ is then null,
// so nothing may be appended afterwards.
FlatJsonObject FlatJsonObject::Builder::finish() && {
  FlatJsonObject out;
  // An empty result carries no block; the destructor frees the unused one.
  if (block_->size == 0) return out;
  out.block_ = std::exchange(block_, nullptr);
  out.names_ = names_;
  return out;
}

Json FlatJsonObject::to_json() const {
  if (held_ != nullptr) return writer_->to_json(held_.get());
  Json out(Json::value_t::object);
  auto& object = *out.get_ptr<Json::object_t*>();
  const std::size_t size = size_();
  object.reserve(size);
  const Member* members = members_();
  const char* text = text_();
  for (const Member& member : std::span(members, size)) {
    const std::string_view key = key_(member);
    // Each value made in its member; a static name needs no escaping, so while every key is
    // one the writer copies the keys untested.
    const auto put = [&](auto value) {
      if (member.static_key) {
        object.append_identifier_from(key, value);
      } else {
        object.append_new_from(key, value);
      }
    };
    switch (member.kind) {
      case Kind::null: put(nullptr); break;
      case Kind::boolean: put(member.value.boolean); break;
      case Kind::integer: put(member.value.integer); break;
      case Kind::unsigned_integer: put(member.value.unsigned_integer); break;
      case Kind::number: put(member.value.number); break;
      case Kind::text: put(std::string_view(text + member.value.text.begin, member.value.text.size)); break;
    }
  }
  return out;
}

namespace {

// The ready runs of the static name tables this thread wrote last (a table is one layout's
// names, so there are few), each made on its first write: a table's names are static and
// never change, so its address names it for the process's lifetime.
class ListedRuns {
 public:
  // Finds the table by address, or reuses the four entries in turn, so a fifth table evicts the
  // first. The reference is good until its entry is reused, and the caller must pass a non-null
  // address, since null marks an unused entry.
  [[nodiscard]] static std::vector<pyjson::ListedRun>& of(const std::string_view* names) {
    thread_local std::array<ListedRuns, 4> tables;
    thread_local std::size_t next = 0;
    for (ListedRuns& table : tables) {
      if (table.names_ == names) return table.runs_;
    }
    ListedRuns& table = tables[next++ % tables.size()];
    table.names_ = names;
    // The old runs spell another table's names, so they must go before the entry serves the new
    // one.
    table.runs_.clear();
    return table.runs_;
  }

 private:
  const std::string_view* names_ = nullptr;
  std::vector<pyjson::ListedRun> runs_;
};

}  // namespace

void FlatJsonObject::write_json(pyjson::TextWriter& writer) const {
  if (held_ != nullptr) {
    writer_->write_json(held_.get(), writer);
    return;
  }
  const std::size_t size = size_();
  writer.begin_object(size);
  const Member* members = members_();
  const char* text = text_();
  std::vector<pyjson::ListedRun>* runs = names_ != nullptr ? &ListedRuns::of(names_) : nullptr;
  pyjson::ListedRun* run_at = runs != nullptr ? runs->data() : nullptr;
  std::size_t run_count = runs != nullptr ? runs->size() : 0;
  // A static name and a null, a truth or a digit go straight into the writer's area; texts,
  // other numbers and other names through the writer, which then finds its separator state
  // as it left it (none after a name).
  pyjson::detail::TextArea& area = *writer.area_;
  // Room for one fixed-length copy of a name plus the longest literal written directly, the five
  // bytes of "false".
  constexpr std::size_t kRoom = pyjson::ListedRun::kCopied + 8;
  std::size_t skip = 2;  // the first name follows the brace: no item separator
  for (const Member& member : std::span(members, size)) {
    // May move the area's storage, so `to` is computed afterwards, anew for each member.
    if (area.cap - area.len < kRoom) [[unlikely]] writer.grow_(kRoom);
    char* to = area.data + area.len;
    const pyjson::ListedRun* run = nullptr;
    if (member.static_key) {
      const std::size_t at = member.key_begin;
      // Runs are made up to the highest index met so far. Resizing can move them, hence the
      // refreshed pointer and count.
      if (at >= run_count) [[unlikely]] {
        runs->resize(at + 1);
        run_at = runs->data();
        run_count = runs->size();
      }
      pyjson::ListedRun& slot = run_at[at];
      if (!slot.ready()) [[unlikely]] slot = pyjson::ListedRun::of(names_[at]);
      assert((!slot.ready() || std::string_view(slot.text + 3, slot.size - 6u) == names_[at]) &&
             "FlatJsonObject: a name table changed at an address written before");
      if (slot.ready()) [[likely]] run = &slot;
    }
    if (run != nullptr) [[likely]] {
      // Copies a constant number of bytes and advances by the run's real length, so any surplus is
      // overwritten or lies past area.len. For the name id the run is 8 bytes, comma and space
      // included; the first member skips those two and advances 6.
      std::memcpy(to, run->text + skip, pyjson::ListedRun::kCopied);
      to += run->size - skip;
    } else {
      // The writer has not seen members stored directly, so it is told whether an item came before
      // this key.
      writer.comma_ = skip == 0;
      if (member.static_key) {
        writer.listed_key(names_[member.key_begin]);
      } else {
        writer.key(key_(member));
      }
      // The key may have used up the room reserved above, and the value's literal still needs its
      // own.
      if (area.cap - area.len < kRoom) writer.grow_(kRoom);
      to = area.data + area.len;
    }
    skip = 0;
    const auto written = [&](std::size_t n) { area.len = static_cast<std::size_t>(to + n - area.data); };
    // Commits the name's bytes before handing over, so that the writer continues right behind
    // them, and clears the separator state so that it puts no comma between name and value.
    const auto through_writer = [&] {
      written(0);
      writer.comma_ = false;
    };
    switch (member.kind) {
      case Kind::null:
        std::memcpy(to, "null", 4);
        written(4);
        break;
      case Kind::boolean:
        if (member.value.boolean) {
          std::memcpy(to, "true", 4);
          written(4);
        } else {
          std::memcpy(to, "false", 5);
          written(5);
        }
        break;
      case Kind::integer:
      case Kind::unsigned_integer: {
        // A parsed mapping holds its counts and flags as unsigned: both kinds are mostly digits.
        const bool is_signed = member.kind == Kind::integer;
        const std::uint64_t bits =
            is_signed ? static_cast<std::uint64_t>(member.value.integer) : member.value.unsigned_integer;
        // A negative integer becomes a huge unsigned value and fails this test: -3 turns into
        // 18446744073709551613 and goes on to integer_, where the cast back restores it.
        if (bits < 10) {
          *to = static_cast<char>('0' + bits);
          written(1);
          break;
        }
        through_writer();
        // integer_ takes a signed value, so an unsigned one from 9223372036854775808 up is written
        // through a Json instead.
        if (is_signed || bits <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          writer.integer_(static_cast<std::int64_t>(bits));
        } else {
          writer.value(Json(bits));
        }
        break;
      }
      case Kind::number:
        through_writer();
        writer.number(member.value.number);
        break;
      case Kind::text:
        through_writer();
        writer.text(std::string_view(text + member.value.text.begin, member.value.text.size));
        break;
    }
  }
  // Leaves the state as if the writer had written the members itself: set after at least one
  // member, clear for {}.
  writer.comma_ = skip == 0;
  writer.end_object();
}

}  // namespace flyvane_v2
