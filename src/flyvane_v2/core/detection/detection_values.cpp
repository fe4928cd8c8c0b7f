/*
 * Turns loosely typed payload members into comparable text and indexes payload keys by their
 * folded form. A reader lists the keys it may ask for in a WantedKeys, builds a FoldedKeys from a
 * payload and that set, then looks members up by folded key. The set and the index both borrow:
 * WantedKeys keeps views of the inserted texts, and FoldedKeys keeps pointers to members, so those
 * texts and the payload must outlive them.
 */
#include "flyvane_v2/core/detection/detection_values.hpp"

#include <algorithm>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"

namespace flyvane_v2::core::detection_values {

std::string any_text(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  return profile_value_is_set(value) ? profile_value_text(value) : std::string();
}

std::string lower_text(const Json& value) {
  // A text is read where it stands, and one folded already (most profile names and states) is
  // copied once: lower_trimmed is to_lower(strip(...)) without the copies in between.
  if (value.is_string()) return text::lower_trimmed(value.get_ref<const std::string&>());
  return text::lower_trimmed(any_text(value));
}

const Json* member(const Json& mapping, std::string_view key) { return find_entry(mapping, key); }

// An empty table gives false, while an empty token is found in any text and gives true.
bool has_any(std::string_view text, const std::vector<std::string_view>& tokens) {
  for (const std::string_view token : tokens) {
    if (text.find(token) != std::string_view::npos) return true;
  }
  return false;
}

std::string join_present(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& part : texts) {
    if (part.empty()) continue;
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

void fold_key(std::string_view key, std::string& out) {
  // Lowering byte by byte is right for ASCII alone, so one byte of 0x80 or above sends the whole
  // key through strip and to_lower.
  const bool ascii = std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    out = text::to_lower(text::strip(key));
    return;
  }
  out.assign(trimmed_view(key));
  for (char& c : out) c = text::ascii_lower_char(c);
}

WantedKeys::WantedKeys(std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) insert(key);
}

// The key must be folded already, because its length and end letters are recorded as given. An
// empty key has no end letters and is ignored.
void WantedKeys::insert(std::string_view folded_key) {
  if (folded_key.empty()) return;
  keys_.insert(folded_key);
  // "icao" sets bit 4 in the entry for 'o'. Capping the length at 63 keeps the shift within the 64
  // bits.
  lengths_by_last_[static_cast<unsigned char>(folded_key.back())] |= std::uint64_t{1}
                                                                     << std::min<std::size_t>(folded_key.size(), 63);
  firsts_[static_cast<unsigned char>(folded_key.front())] = true;
}

void WantedKeys::insert(const WantedKeys& other) {
  for (const std::string_view key : other.keys_) insert(key);
}

bool WantedKeys::may_hold(std::string_view trimmed_key) const noexcept {
  if (trimmed_key.empty()) return false;
  const auto first = static_cast<unsigned char>(trimmed_key.front());
  const auto last = static_cast<unsigned char>(trimmed_key.back());
  if (first >= 0x80 || last >= 0x80) return true;  // a Unicode fold may change the length
  const std::uint64_t lengths = lengths_by_last_[static_cast<unsigned char>(text::ascii_lower_char(static_cast<char>(last)))];
  if ((lengths & (std::uint64_t{1} << std::min<std::size_t>(trimmed_key.size(), 63))) == 0) return false;
  // True means only "perhaps": with "icao" and "title" wanted, "tcao" passes too, as its first
  // letter is tested apart from its length and last one. The caller settles it with contains.
  return firsts_[static_cast<unsigned char>(text::ascii_lower_char(static_cast<char>(first)))];
}

FoldedKeys::FoldedKeys(const Json& payload, bool first_wins, const WantedKeys* wanted) {
  if (!payload.is_object()) return;
  if (wanted == nullptr) entries_.reserve(payload.size());
  std::string folded;
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    if (wanted != nullptr && !wanted->may_hold(trimmed_view(it.key()))) continue;
    fold_key(it.key(), folded);
    if (folded.empty()) continue;
    if (wanted != nullptr && !wanted->contains(std::string_view(folded))) continue;
    auto found = entries_.find(std::string_view(folded));
    if (found != entries_.end()) {
      // The later key replaces value and key text together, so key() names the member that find()
      // returns.
      if (!first_wins) found->second = Entry{&it.value(), text::strip(it.key())};
      continue;
    }
    entries_.emplace(folded, Entry{&it.value(), text::strip(it.key())});
  }
}

const Json* FoldedKeys::find(std::string_view folded_key) const {
  const auto found = entries_.find(folded_key);
  return found == entries_.end() ? nullptr : found->second.value;
}

const std::string* FoldedKeys::key(std::string_view folded_key) const {
  const auto found = entries_.find(folded_key);
  return found == entries_.end() ? nullptr : &found->second.key;
}

}  // namespace flyvane_v2::core::detection_values
