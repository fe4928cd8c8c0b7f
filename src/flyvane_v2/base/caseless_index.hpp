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
class CaselessIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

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

  // Position in the object of the winning member whose key folds as `key` does; npos
  // when none (or nothing is bound). The exact key has no precedence here.
  [[nodiscard]] std::size_t position(std::string_view key) const;
  // The value of that member, or nullptr. A member holding null is returned.
  [[nodiscard]] const Json* find(std::string_view key) const;
  // The exact key's value when the object has it (null included), else find(key).
  [[nodiscard]] const Json* find_exact_first(std::string_view key) const;

 private:
  void build_() const;
  [[nodiscard]] std::size_t ascii_position_(std::string_view ascii_form) const noexcept;

  const Json* payload_ = nullptr;  // an object, or nullptr
  CaselessFold fold_;
  CaselessWins wins_;
  mutable bool built_ = false;
  mutable std::vector<std::uint32_t> slots_;  // open addressing: member position + 1, 0 = empty
  // Members whose keys are not ASCII, under a Unicode fold: their positions in order and
  // their folded keys. Real payloads have none, so a lookup rarely looks at them.
  mutable std::vector<std::uint32_t> unicode_positions_;
  mutable std::vector<std::string> unicode_folded_;
  mutable std::string query_folded_;  // a non-ASCII key, folded (reused)
};

}  // namespace flyvane_v2
