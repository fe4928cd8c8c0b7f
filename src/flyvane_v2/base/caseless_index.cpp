#include "flyvane_v2/base/caseless_index.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/same_bytes.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2 {

namespace {

// Eight bytes at a time: the build runs this over every key of the payload. The last
// word overlaps the one before it, so no key ends in a byte-by-byte loop.
bool is_ascii(std::string_view s) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const std::size_t n = s.size();
  if (n < 8) {
    unsigned char bits = 0;
    for (const char c : s) bits |= static_cast<unsigned char>(c);
    return bits < 0x80;
  }
  std::uint64_t bits = 0;
  std::uint64_t word;
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&word, s.data() + i, 8);
    bits |= word;
  }
  std::memcpy(&word, s.data() + n - 8, 8);
  return ((bits | word) & kHighBits) == 0;
}

using text::ascii_iequals;

// A hash that ASCII case cannot change: the length and the first and last eight bytes,
// each with bit 0x20 set (which folds the letters; the few other bytes it merges only
// collide, and every probe compares the keys). Payload keys differ mostly in length or
// near one end (":1", "[0]"), so a key costs a few instructions instead of a byte loop.
[[gnu::always_inline]] inline std::uint64_t ascii_caseless_hash(std::string_view s) noexcept {
  constexpr std::uint64_t kCaseBits = 0x2020202020202020ULL;
  const std::size_t n = s.size();
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  if (n >= 8) {
    std::memcpy(&head, s.data(), 8);
    std::memcpy(&tail, s.data() + n - 8, 8);
  } else if (n > 0) {
    std::memcpy(&head, s.data(), n);
  }
  head |= kCaseBits;
  tail |= kCaseBits;
  std::uint64_t h = (head * 0x9E3779B97F4A7C15ULL) ^ (tail * 0xC2B2AE3D27D4EB4FULL) ^ (n * 0x165667B19E3779F9ULL);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 32);
}

std::string unicode_fold(std::string_view s, CaselessFold fold) {
  return fold == CaselessFold::casefold ? text::casefold(s) : text::to_lower(s);
}

}  // namespace

std::size_t caseless_scan(const Json& payload, std::string_view key, CaselessFold fold, CaselessWins wins) {
  if (!payload.is_object()) return CaselessIndex::npos;
  const bool unicode = fold != CaselessFold::ascii;
  std::string folded_key;
  std::string_view form = key;
  if (unicode && !is_ascii(key)) {
    folded_key = unicode_fold(key, fold);
    form = folded_key;
  }
  // No character lowers or folds to more ASCII bytes than it takes itself ("K" U+212A to
  // "k", U+FB03 to "ffi"), so a member shorter than an ASCII form cannot match it: most
  // members of a packet are passed over on their length alone.
  const bool shorter_never_match = !unicode || is_ascii(form);
  const auto& object = payload.get_ref<const Json::object_t&>();
  const auto* members = object.data();
  std::size_t found = CaselessIndex::npos;
  for (std::size_t pos = 0; pos < object.size(); ++pos) {
    const std::string& member = members[pos].first;
    if (shorter_never_match && member.size() < form.size()) continue;
    // An ASCII member matches on the ASCII comparison alone; only others need folding.
    // The same bytes up to ASCII case fold to the same form either way.
    const bool match = ascii_iequals(member, form) ||
                       (unicode && !is_ascii(member) && ascii_iequals(unicode_fold(member, fold), form));
    if (!match) continue;
    if (wins == CaselessWins::first) return pos;
    found = pos;
  }
  return found;
}

const Json* caseless_scan_exact_first(const Json& payload, std::string_view key, CaselessFold fold,
                                      CaselessWins wins) {
  if (!payload.is_object()) return nullptr;
  const auto& object = payload.get_ref<const Json::object_t&>();
  if (const auto it = object.find(key); it != object.end()) return &it->second;
  const std::size_t pos = caseless_scan(payload, key, fold, wins);
  return pos == CaselessIndex::npos ? nullptr : &object.data()[pos].second;
}

namespace {

thread_local const CaselessIndex* current_share = nullptr;

}  // namespace

CaselessIndex::Share::Share(const CaselessIndex& index) noexcept : previous_(current_share) {
  current_share = &index;
}

CaselessIndex::Share::~Share() { current_share = previous_; }

CaselessIndex::CaselessIndex(CaselessFold fold, CaselessWins wins) noexcept : fold_(fold), wins_(wins) {}

CaselessIndex::CaselessIndex(const Json& payload, CaselessFold fold, CaselessWins wins) noexcept
    : fold_(fold), wins_(wins) {
  bind(payload);
}

void CaselessIndex::bind(const Json& payload) noexcept {
  payload_ = payload.is_object() ? &payload : nullptr;
  built_ = false;
  layout_reused_ = false;
  other_folded_built_ = false;
  last_asked_ = 0;
  attach_share_();
}

void CaselessIndex::rebind_same_keys(const Json& payload) noexcept {
  const bool was_built = built_;
  const bool other_was_built = other_folded_built_;
  const std::uint32_t last_asked = last_asked_;
  bind(payload);
  built_ = was_built && payload_ != nullptr;
  other_folded_built_ = other_was_built && built_;
  layout_reused_ = built_;
  last_asked_ = built_ ? last_asked : 0;
}

// Under an ASCII fold non-ASCII keys compare byte for byte, under a Unicode fold they are
// folded: only indexes on the same side of that line give each other's answers.
void CaselessIndex::attach_share_() noexcept {
  const CaselessIndex* share = current_share;
  shared_ = nullptr;
  if (share == nullptr || share == this || payload_ == nullptr || share->payload_ != payload_) return;
  if (share->shared_ != nullptr) share = share->shared_;
  if ((fold_ == CaselessFold::ascii) != (share->fold_ == CaselessFold::ascii)) return;
  shared_ = share;
}

void CaselessIndex::build_() const {
  static std::atomic<std::uint64_t> builds{0};
  built_ = true;
  generation_ = builds.fetch_add(1, std::memory_order_relaxed) + 1;
  other_folded_built_ = false;
  const auto& object = payload_->get_ref<const Json::object_t&>();
  const auto* members = object.data();  // positional access (the map's [] takes keys)
  const std::size_t count = object.size();
  std::size_t cap = 16;
  while (cap < count * 2) cap <<= 1;
  slots_.assign(cap, 0);
  groups_.clear();
  groups_.reserve(count);
  unicode_positions_.clear();
  unicode_folded_.clear();
  remembered_slots_.clear();
  remembered_.clear();
  remembered_keys_.clear();
  last_asked_ = 0;
  const std::size_t mask = cap - 1;
  const bool unicode = fold_ != CaselessFold::ascii;
  for (std::size_t pos = 0; pos < count; ++pos) {
    const std::string& key = members[pos].first;
    if (unicode && !is_ascii(key)) {
      unicode_positions_.push_back(static_cast<std::uint32_t>(pos));
      unicode_folded_.push_back(unicode_fold(key, fold_));
      continue;
    }
    std::size_t i = ascii_caseless_hash(key) & mask;
    while (slots_[i] != 0 && !ascii_iequals(members[groups_[slots_[i] - 1].first].first, key)) i = (i + 1) & mask;
    if (slots_[i] == 0) {
      groups_.push_back(Group{static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(pos)});
      slots_[i] = static_cast<std::uint32_t>(groups_.size());
    } else {
      groups_[slots_[i] - 1].last = static_cast<std::uint32_t>(pos);
    }
  }
}

const std::vector<std::string>& CaselessIndex::unicode_folded_as_(CaselessFold fold) const {
  if (fold == fold_) return unicode_folded_;
  if (!other_folded_built_) {
    other_folded_built_ = true;
    const auto* members = payload_->get_ref<const Json::object_t&>().data();
    unicode_other_folded_.clear();
    for (const std::uint32_t pos : unicode_positions_) unicode_other_folded_.push_back(unicode_fold(members[pos].first, fold));
  }
  return unicode_other_folded_;
}

std::size_t CaselessIndex::ascii_position_(std::string_view ascii_form, CaselessWins wins) const noexcept {
  const auto* members = payload_->get_ref<const Json::object_t&>().data();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = ascii_caseless_hash(ascii_form) & mask; slots_[i] != 0; i = (i + 1) & mask) {
    const Group& group = groups_[slots_[i] - 1];
    if (ascii_iequals(members[group.first].first, ascii_form)) {
      return wins == CaselessWins::first ? group.first : group.last;
    }
  }
  return npos;
}


std::size_t CaselessIndex::position(std::string_view key) const {
  if (shared_ != nullptr) return shared_->position_as_(key, fold_, wins_);
  return position_as_(key, fold_, wins_);
}

// Keys are compared as bytes; the caseless hash only spreads them (case variants of one
// key share a chain, which real payloads rarely ask for). A pass asks a few hundred keys
// again on every packet, so the answer found again is all this path does; the rest is
// remember_positions_'s.
CaselessIndex::Positions CaselessIndex::remembered_positions_(std::string_view key, CaselessFold fold, CaselessWins wins) const {
  // An answer was given from what this layout remembers (which implies a reused layout):
  // the key asked after it the last time is tried first. A leaf, so the guess that holds
  // saves no registers.
  if (last_asked_ != 0) {
    const auto mode = static_cast<std::uint32_t>(fold) * 2 + static_cast<std::uint32_t>(wins);
    if (const std::uint32_t guess = remembered_[last_asked_ - 1].next; guess != 0) {
      const Remembered& entry = remembered_[guess - 1];
      if (entry.key_size == key.size() && entry.mode == mode &&
          same_bytes(remembered_keys_.data() + entry.key_begin, key.data(), key.size())) {
        last_asked_ = guess;
        return {entry.exact == npos32 ? npos : entry.exact, entry.caseless == npos32 ? npos : entry.caseless};
      }
    }
  }
  return probe_remembered_(key, fold, wins);
}

CaselessIndex::Positions CaselessIndex::probe_remembered_(std::string_view key, CaselessFold fold, CaselessWins wins) const {
  // Remembered answers exist only once the index is built, and are asked only while the
  // layout is reused (which implies a bound object).
  if (layout_reused_ && !remembered_slots_.empty()) {
    const auto mode = static_cast<std::uint32_t>(fold) * 2 + static_cast<std::uint32_t>(wins);
    const std::size_t mask = remembered_slots_.size() - 1;
    for (std::size_t slot = (ascii_caseless_hash(key) ^ mode) & mask; remembered_slots_[slot] != 0;
         slot = (slot + 1) & mask) {
      const std::uint32_t number = remembered_slots_[slot];
      const Remembered& entry = remembered_[number - 1];
      if (entry.key_size == key.size() && entry.mode == mode &&
          same_bytes(remembered_keys_.data() + entry.key_begin, key.data(), key.size())) {
        if (last_asked_ != 0) remembered_[last_asked_ - 1].next = number;
        last_asked_ = number;
        return {entry.exact == npos32 ? npos : entry.exact, entry.caseless == npos32 ? npos : entry.caseless};
      }
    }
  }
  return remember_positions_(key, fold, wins);
}

CaselessIndex::Positions CaselessIndex::remember_positions_(std::string_view key, CaselessFold fold, CaselessWins wins) const {
  if (payload_ == nullptr) return {npos, npos};
  if (!built_) build_();
  const auto& object = payload_->get_ref<const Json::object_t&>();
  const auto exact_position = [&] {
    const auto it = object.find(key);
    return it == object.end() ? npos : static_cast<std::size_t>(it - object.begin());
  };
  // An index bound once answers directly: remembering pays only where the layout is
  // asked again.
  if (!layout_reused_) return {exact_position(), position_as_(key, fold, wins)};
  // Bounds the memory a caller asking ever new keys can take; later keys are answered
  // without being remembered.
  constexpr std::size_t kMaxRemembered = 4096;
  const auto mode = static_cast<std::uint32_t>(fold) * 2 + static_cast<std::uint32_t>(wins);
  const std::uint64_t hash = ascii_caseless_hash(key) ^ mode;
  std::size_t mask = remembered_slots_.size() - 1;
  // remembered_positions_ looked for the key already: its probe ends at the free slot.
  std::size_t slot = 0;
  if (!remembered_slots_.empty()) {
    for (slot = hash & mask; remembered_slots_[slot] != 0;) slot = (slot + 1) & mask;
  }
  const Positions found{exact_position(), position_as_(key, fold, wins)};
  if (remembered_.size() >= kMaxRemembered || key.size() > npos32 - remembered_keys_.size()) return found;
  // Kept at most half full, so a probe ends after a step or two.
  if ((remembered_.size() + 1) * 2 > remembered_slots_.size()) {
    remembered_slots_.assign(remembered_slots_.empty() ? 64 : remembered_slots_.size() * 2, 0);
    mask = remembered_slots_.size() - 1;
    for (std::size_t i = 0; i < remembered_.size(); ++i) {
      const Remembered& entry = remembered_[i];
      const std::string_view old_key(remembered_keys_.data() + entry.key_begin, entry.key_size);
      std::size_t j = (ascii_caseless_hash(old_key) ^ entry.mode) & mask;
      while (remembered_slots_[j] != 0) j = (j + 1) & mask;
      remembered_slots_[j] = static_cast<std::uint32_t>(i + 1);
    }
    for (slot = hash & mask; remembered_slots_[slot] != 0;) slot = (slot + 1) & mask;
  }
  const auto narrow = [](std::size_t pos) { return pos == npos ? npos32 : static_cast<std::uint32_t>(pos); };
  remembered_.push_back(Remembered{static_cast<std::uint32_t>(remembered_keys_.size()),
                                   static_cast<std::uint32_t>(key.size()), narrow(found.exact),
                                   narrow(found.caseless), mode, 0});
  remembered_keys_.append(key);
  const auto number = static_cast<std::uint32_t>(remembered_.size());
  remembered_slots_[slot] = number;
  if (last_asked_ != 0) remembered_[last_asked_ - 1].next = number;
  last_asked_ = number;
  return found;
}

// `fold` is this index's own or, when this index folds Unicode, the other Unicode fold.
std::size_t CaselessIndex::position_as_(std::string_view key, CaselessFold fold, CaselessWins wins) const {
  if (payload_ == nullptr) return npos;
  if (!built_) build_();
  if (fold == CaselessFold::ascii) return ascii_position_(key, wins);
  // Under a Unicode fold an ASCII key folds as it lowers, so the ASCII members answer
  // for the key's folded form, and that form is ASCII whenever one of them can match.
  std::string_view form = key;
  if (!is_ascii(key)) {
    query_folded_ = unicode_fold(key, fold);
    form = query_folded_;
  }
  std::size_t best = is_ascii(form) ? ascii_position_(form, wins) : npos;
  if (unicode_positions_.empty()) return best;
  const std::vector<std::string>& folded = unicode_folded_as_(fold);
  // Folded keys hold no capitals, so the ASCII comparison also compares an ASCII form.
  if (wins == CaselessWins::first) {
    for (std::size_t k = 0; k < unicode_positions_.size() && (best == npos || unicode_positions_[k] < best); ++k) {
      if (ascii_iequals(folded[k], form)) return unicode_positions_[k];
    }
  } else {
    for (std::size_t k = unicode_positions_.size(); k-- > 0 && (best == npos || unicode_positions_[k] > best);) {
      if (ascii_iequals(folded[k], form)) return unicode_positions_[k];
    }
  }
  return best;
}

const Json* CaselessIndex::find(std::string_view key) const {
  const std::size_t pos = position(key);
  if (pos == npos) return nullptr;
  return &payload_->get_ref<const Json::object_t&>().data()[pos].second;
}

const Json* CaselessIndex::find_exact_first(std::string_view key) const {
  if (payload_ == nullptr) return nullptr;
  const auto& object = payload_->get_ref<const Json::object_t&>();
  // On a layout asked again both answers are remembered: one probe gives either.
  if ((shared_ != nullptr ? shared_->layout_reused_ : layout_reused_)) {
    const Positions found = positions(key);
    const std::size_t pos = found.exact != npos ? found.exact : found.caseless;
    return pos == npos ? nullptr : &object.data()[pos].second;
  }
  if (const auto it = object.find(key); it != object.end()) return &it->second;
  return find(key);
}

CaselessLayoutCache::CaselessLayoutCache(CaselessFold fold, CaselessWins wins, std::size_t layouts) noexcept
    : fold_(fold), wins_(wins), capacity_(layouts == 0 ? 1 : layouts) {}

bool CaselessLayoutCache::keys_match_(Layout& layout, const Json& payload, std::uint64_t stamp,
                                      const Layout* leading) {
  const auto& source = payload.get_ref<const Json::object_t&>();
  if (layout.ends.size() != source.size()) return false;
  // The stamp holds while keys are only appended, so with the same count they are the same.
  if (layout.stamps.holds(stamp)) return true;
  const auto* members = source.data();
  const char* keys = layout.keys.data();
  std::size_t from = 0;
  if (leading != nullptr) {
    // The payload leads with `leading`'s keys: where this layout does too, two block
    // compares stand for one compare a key. A stream matches the same pair packet after
    // packet, so the blocks are compared once while neither layout is refilled (else two
    // copies of every key's bytes are fetched a packet).
    const std::size_t count = leading->ends.size();
    const std::size_t bytes = leading->keys.size();
    if (layout.leading_id == leading->keys_id ||
        (layout.keys.size() >= bytes && std::equal(leading->ends.begin(), leading->ends.end(), layout.ends.begin()) &&
         std::memcmp(keys, leading->keys.data(), bytes) == 0)) {
      layout.leading_id = leading->keys_id;
      from = count;
    }
  }
  std::uint32_t begin = from == 0 ? 0 : layout.ends[from - 1];
  for (std::size_t i = from; i < source.size(); ++i) {
    const std::string& key = members[i].first;
    const std::uint32_t end = layout.ends[i];
    if (end - begin != key.size() || std::memcmp(keys + begin, key.data(), key.size()) != 0) return false;
    begin = end;
  }
  layout.stamps.add(stamp);
  return true;
}

const CaselessLayoutCache::Layout* CaselessLayoutCache::matched_(std::uint64_t stamp, std::size_t size) const noexcept {
  for (const Layout& layout : layouts_) {
    if (layout.ends.size() <= size && layout.stamps.holds(stamp)) return &layout;
  }
  return nullptr;
}

const CaselessIndex& CaselessLayoutCache::index_for(const Json& payload) { return index_for_(payload, nullptr); }

const CaselessIndex& CaselessLayoutCache::index_for(const Json& payload, const CaselessLayoutCache& known) {
  if (!payload.is_object()) return index_for_(payload, nullptr);
  const auto& source = payload.get_ref<const Json::object_t&>();
  return index_for_(payload, known.matched_(source.layout_stamp(), source.size()));
}

const CaselessIndex& CaselessLayoutCache::index_for(const Json& payload, const CaselessLayoutCache& known,
                                                    std::uint64_t mark_stamp, std::size_t mark_size,
                                                    std::uint64_t since) {
  if (!payload.is_object()) return index_for_(payload, nullptr);
  const auto& source = payload.get_ref<const Json::object_t&>();
  // Only appends and value writes keep `since`: then the keys below the mark are the mark's.
  const bool intact = since != 0 && source.layout_stamp() == since && source.size() >= mark_size;
  return index_for_(payload, intact ? known.matched_(mark_stamp, mark_size) : nullptr);
}

const CaselessIndex& CaselessLayoutCache::index_for_(const Json& payload, const Layout* leading) {
  const Json& object = payload.is_object() ? payload : json_empty_object();
  const auto& source = object.get_ref<const Json::object_t&>();
  const std::uint64_t stamp = source.layout_stamp();
  const auto* members = source.data();
  for (std::size_t i = 0; i < layouts_.size(); ++i) {
    if (!keys_match_(layouts_[i], object, stamp, leading)) continue;
    const auto at = layouts_.begin() + static_cast<std::ptrdiff_t>(i);
    std::rotate(layouts_.begin(), at, at + 1);
    layouts_.front().index.rebind_same_keys(object);
    return layouts_.front().index;
  }
  if (layouts_.size() < capacity_) layouts_.push_back(Layout{{}, {}, CaselessIndex(fold_, wins_), {}});
  std::rotate(layouts_.begin(), layouts_.end() - 1, layouts_.end());  // the least recently used, refilled
  Layout& layout = layouts_.front();
  layout.keys.clear();
  layout.ends.clear();
  layout.ends.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    layout.keys += members[i].first;
    layout.ends.push_back(static_cast<std::uint32_t>(layout.keys.size()));
  }
  static std::atomic<std::uint64_t> fills{0};
  layout.keys_id = fills.fetch_add(1, std::memory_order_relaxed) + 1;
  layout.leading_id = 0;
  layout.stamps.clear();
  layout.stamps.add(stamp);
  layout.index.bind(object);
  return layout.index;
}

}  // namespace flyvane_v2
