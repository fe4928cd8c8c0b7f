// A caseless key index over one JSON object: finds the member whose key equals a given
// key once both are folded, without copying the object or its values. Payloads of a few
// hundred keys are read this way on every packet, so a lookup is one hash probe and
// allocates nothing for ASCII keys, and the index is built only on the first lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/layout_stamps.hpp"

namespace flyvane_v2 {

// How two keys are made comparable.
enum class CaselessFold : std::uint8_t {
  ascii,     // only A-Z become a-z; every other byte compares exactly ("STRASSE" is not "straße")
  lower,     // str.lower(): Unicode full lower-case mapping (U+212A KELVIN SIGN lowers to "k", "ß" stays)
  casefold,  // str.casefold(): Unicode full case folding ("ß" folds to "ss", U+212A to "k")
};

// Which of several members whose keys fold alike the index answers with.
enum class CaselessWins : std::uint8_t {
  first,  // the earliest in the object's order
  last,   // the latest, as a dict built key by key keeps it
};

// One lookup without an index: the same answer CaselessIndex::position gives, found by
// walking the members (no allocation for ASCII keys). For a payload read once or twice.
[[nodiscard]] std::size_t caseless_scan(const Json& payload, std::string_view key, CaselessFold fold,
                                        CaselessWins wins);
// The same answer CaselessIndex::find_exact_first gives, without an index: the exact key's
// value when the object has it (null included), else the caseless winner's; nullptr when
// none or `payload` is no object. Points into `payload`.
[[nodiscard]] const Json* caseless_scan_exact_first(const Json& payload, std::string_view key, CaselessFold fold,
                                                    CaselessWins wins);

// Non-owning: points into the bound object, which must outlive the index and stay
// unchanged while it is bound. Lookups are const but build the index on first use, so
// one index belongs to one thread.
//
// One build serves every reader of a packet: while a Share of an index is alive on a
// thread, another index bound there to the same object under a Unicode fold (lower or
// casefold, whichever precedence) answers through the shared one instead of building its
// own. The answers are the same either way; a pass shares its packet index with every step.
class CaselessIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Shares `index` with the indexes bound on this thread while the Share lives; Shares
  // nest. Indexes bound meanwhile must not be used after the Share ends, nor `index`
  // rebound while they are in use.
  class Share {
   public:
    explicit Share(const CaselessIndex& index) noexcept;
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

   private:
    const CaselessIndex* previous_;
  };

  CaselessIndex(CaselessFold fold, CaselessWins wins) noexcept;
  // Bound to `payload`; a payload that is not an object has no members.
  CaselessIndex(const Json& payload, CaselessFold fold, CaselessWins wins) noexcept;
  CaselessIndex(const Json&& payload, CaselessFold fold, CaselessWins wins) = delete;

  // Binds another payload; the old index is dropped (its storage is kept for reuse).
  void bind(const Json& payload) noexcept;
  void bind(const Json&& payload) = delete;
  // Binds a payload with exactly the keys, in the same order, of the one bound now (the
  // next packet of an unchanged layout): a built index stays valid and is kept.
  void rebind_same_keys(const Json& payload) noexcept;
  void rebind_same_keys(const Json&& payload) = delete;

  [[nodiscard]] CaselessFold fold() const noexcept { return fold_; }
  [[nodiscard]] CaselessWins wins() const noexcept { return wins_; }
  // The bound object; nullptr when nothing is bound or the payload was no object.
  [[nodiscard]] const Json* payload() const noexcept { return payload_; }

  // Where a key is in the object: the member under exactly that key and the winning
  // member whose key folds as it does; npos for none.
  struct Positions {
    std::size_t exact;
    std::size_t caseless;
  };
  // Both positions of `key`. A pass asks for the same few hundred keys packet after
  // packet, so once an index is rebound to the same keys its answers are remembered for
  // the layout and a key asked again costs one probe. (The other lookups remember
  // nothing: where layouts change from one document to the next, remembering costs more
  // than it saves.)
  [[nodiscard]] Positions positions(std::string_view key) const {
    return (shared_ != nullptr ? shared_ : this)->remembered_positions_(key, fold_, wins_);
  }
  // A number naming the key layout the answers of positions() come from, never 0 once
  // the index is built: it stays while the index is rebound to payloads of the same keys
  // and is new after any other build (process-wide, so two builds never share one). 0
  // while nothing is built. Readers may keep positions() answers under it.
  [[nodiscard]] std::uint64_t layout_generation() const noexcept {
    const CaselessIndex* answering = shared_ != nullptr ? shared_ : this;
    return answering->built_ ? answering->generation_ : 0;
  }
  // Position in the object of the winning member whose key folds as `key` does; npos
  // when none (or nothing is bound). The exact key has no precedence here.
  [[nodiscard]] std::size_t position(std::string_view key) const;
  // The value of that member, or nullptr. A member holding null is returned.
  [[nodiscard]] const Json* find(std::string_view key) const;
  // The exact key's value when the object has it (null included), else find(key).
  [[nodiscard]] const Json* find_exact_first(std::string_view key) const;

 private:
  struct Group {
    std::uint32_t first;  // positions of the earliest and the latest member of the group
    std::uint32_t last;
  };

  // One remembered answer: the key asked (in remembered_keys_), the fold and precedence
  // it was asked under, and its positions (npos32 for none); `next` is the answer asked
  // right after this one the last time (entry number + 1, 0 = none).
  struct Remembered {
    std::uint32_t key_begin;
    std::uint32_t key_size;
    std::uint32_t exact;
    std::uint32_t caseless;
    std::uint32_t mode;
    std::uint32_t next;
  };
  static constexpr std::uint32_t npos32 = static_cast<std::uint32_t>(-1);

  void attach_share_() noexcept;
  void build_() const;
  [[nodiscard]] Positions remembered_positions_(std::string_view key, CaselessFold fold, CaselessWins wins) const;
  // The same without the guess: the layout's remembered answers searched by hash.
  [[gnu::noinline]] Positions probe_remembered_(std::string_view key, CaselessFold fold, CaselessWins wins) const;
  // The answer not remembered yet: found, and remembered while there is room.
  [[gnu::noinline]] Positions remember_positions_(std::string_view key, CaselessFold fold, CaselessWins wins) const;
  [[nodiscard]] std::size_t position_as_(std::string_view key, CaselessFold fold, CaselessWins wins) const;
  [[nodiscard]] std::size_t ascii_position_(std::string_view ascii_form, CaselessWins wins) const noexcept;
  [[nodiscard]] const std::vector<std::string>& unicode_folded_as_(CaselessFold fold) const;

  const Json* payload_ = nullptr;  // an object, or nullptr
  const CaselessIndex* shared_ = nullptr;  // the shared index that answers instead, if any
  CaselessFold fold_;
  CaselessWins wins_;
  mutable bool built_ = false;
  mutable std::uint64_t generation_ = 0;  // of the last build
  bool layout_reused_ = false;  // rebound to a payload of the same keys since the last bind
  // Open addressing over the groups of keys that fold alike: group number + 1, 0 = empty.
  mutable std::vector<std::uint32_t> slots_;
  mutable std::vector<Group> groups_;
  // Members whose keys are not ASCII, under a Unicode fold: their positions in order and
  // their keys folded as this index folds (and, once asked, as the other Unicode fold
  // does). Real payloads have none, so a lookup rarely looks at them.
  mutable std::vector<std::uint32_t> unicode_positions_;
  mutable std::vector<std::string> unicode_folded_;
  mutable std::vector<std::string> unicode_other_folded_;
  mutable bool other_folded_built_ = false;
  mutable std::string query_folded_;  // a non-ASCII key, folded (reused)
  // Answers remembered for this layout (dropped by each build): open addressing over
  // remembered_ (entry number + 1, 0 = empty), the asked keys one after another.
  mutable std::vector<std::uint32_t> remembered_slots_;
  mutable std::vector<Remembered> remembered_;
  mutable std::string remembered_keys_;
  // The remembered answer given last (entry number + 1, 0 = none; only while the layout
  // is reused): a pass asks the same keys in the same order packet after packet, so the
  // key asked after it then is tried first, compared whole, before the key is hashed.
  mutable std::uint32_t last_asked_ = 0;
};

// Indexes kept per key layout. A stream sends the same keys in the same order document
// after document, so an index is built once per layout and only rebound to each new
// document; the most recently used layouts are kept. One cache belongs to one thread at a
// time, and an index it hands out is valid until the next call.
class CaselessLayoutCache {
 public:
  CaselessLayoutCache(CaselessFold fold, CaselessWins wins, std::size_t layouts) noexcept;

  // The index of `payload`'s key layout, bound to `payload` (which must outlive its use).
  [[nodiscard]] const CaselessIndex& index_for(const Json& payload);
  const CaselessIndex& index_for(const Json&& payload) = delete;
  // The same, for a payload `known` has matched (its stamp unchanged since) and that has only
  // gained members since: the keys `known` matched are compared with a layout's as one block,
  // and only the keys appended since one by one.
  [[nodiscard]] const CaselessIndex& index_for(const Json& payload, const CaselessLayoutCache& known);
  const CaselessIndex& index_for(const Json&& payload, const CaselessLayoutCache& known) = delete;
  // The same for a payload whose layout was marked (JsonObjectMap::mark_layout: `mark_stamp`
  // for its first `mark_size` keys, `since` for what came after) once `known` had matched it,
  // and that has only gained members since the mark: while its stamp is `since`, the keys
  // `known` matched under `mark_stamp` are compared as one block.
  [[nodiscard]] const CaselessIndex& index_for(const Json& payload, const CaselessLayoutCache& known,
                                               std::uint64_t mark_stamp, std::size_t mark_size, std::uint64_t since);
  const CaselessIndex& index_for(const Json&& payload, const CaselessLayoutCache& known, std::uint64_t mark_stamp,
                                 std::size_t mark_size, std::uint64_t since) = delete;

 private:
  // An evicted layout's storage is refilled in place for the next one, so a stream that
  // alternates between more layouts than are kept does not copy every key anew.
  struct Layout {
    std::string keys;                 // the keys, in order, one after another
    std::vector<std::uint32_t> ends;  // where each key ends in `keys`
    CaselessIndex index;
    // Objects found to hold these keys: the same object again matches without its keys compared.
    LayoutStamps stamps;
    std::uint64_t keys_id = 0;  // names these keys: new at each fill (process-wide)
    // The keys_id of another cache's layout found to be these keys' first ones: while both
    // hold their keys, that block need not be compared again.
    std::uint64_t leading_id = 0;
  };
  // Whether the keys of `payload` (whose layout stamp is `stamp`) are those of `layout`, in order.
  // `leading`, when set, is a layout whose stamps hold `stamp` and so whose keys the payload
  // leads with.
  [[nodiscard]] static bool keys_match_(Layout& layout, const Json& payload, std::uint64_t stamp,
                                        const Layout* leading);
  [[nodiscard]] const CaselessIndex& index_for_(const Json& payload, const Layout* leading);
  // The layout matched under `stamp` for at most `size` keys; nullptr when none.
  [[nodiscard]] const Layout* matched_(std::uint64_t stamp, std::size_t size) const noexcept;

  CaselessFold fold_;
  CaselessWins wins_;
  std::size_t capacity_;
  std::vector<Layout> layouts_;  // most recently used first
};

}  // namespace flyvane_v2
