// A text of an evidence record that is nearly always a static word: held as a view then,
// owned otherwise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/held_bytes.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"

namespace flyvane_v2::core {

// Lets go of the heap room a text slot took before, so that once written again it holds (and
// counts) what a new text would: records refilled in place count the bytes of new ones.
inline void release_heap_room(std::string& text) noexcept {
  if (text.capacity() > std::string().capacity()) std::string().swap(text);
}

// A text of a source contract. Nearly all are static words (reason codes, source kinds,
// freshness words, names from the source tables): those are held as views, so a contract
// costs no copy of them; any other text is owned.
class ContractText {
 public:
  // Provided, not defaulted: a contract value-initialises its texts, which would zero each first.
  ContractText() noexcept {}  // NOLINT(modernize-use-equals-default)
  ContractText(std::string text) : owned_(std::move(text)) {}       // NOLINT: implicit by design
  ContractText(std::string_view text) : owned_(text) {}             // NOLINT
  ContractText(const char* text) : owned_(text) {}                  // NOLINT
  // A text that lives as long as the program (a literal, a static table's entry), with
  // nothing JSON escapes: it is written as it stands (checked in debug builds).
  [[nodiscard]] static ContractText kept(std::string_view static_text) noexcept {
    ContractText text;
    text.kept_ = static_text;
    text.is_kept_ = true;
    return text;
  }

  // A kept text is copied as its view: contracts share the resolver's profile this way.
  ContractText(const ContractText& other) : kept_(other.kept_), is_kept_(other.is_kept_) {
    if (!is_kept_) owned_ = other.owned_;
  }
  // A kept text is made without moving an empty owned text: contracts set several a sensor.
  ContractText(ContractText&& other) noexcept : kept_(other.kept_), is_kept_(other.is_kept_) {
    if (!is_kept_) owned_ = std::move(other.owned_);
  }
  ContractText& operator=(const ContractText& other) {
    if (other.is_kept_) {
      owned_.clear();
      kept_ = other.kept_;
      is_kept_ = true;
    } else if (this != &other) {
      assign_copy(other.owned_);
    }
    return *this;
  }
  // A kept text replaces without moving a text: contracts take several a sensor.
  ContractText& operator=(ContractText&& other) noexcept {
    if (other.is_kept_) {
      owned_.clear();
      kept_ = other.kept_;
      is_kept_ = true;
    } else {
      // A short text is copied into the room there is.
      release_heap_room(owned_);
      owned_ = std::move(other.owned_);
      kept_ = {};
      is_kept_ = false;
    }
    return *this;
  }

  // Holds its own copy of `text`, written where it stands (a contract's slot is filled in
  // place).
  void assign_copy(std::string_view text) {
    release_heap_room(owned_);
    owned_.assign(text);
    kept_ = {};
    is_kept_ = false;
  }

  [[nodiscard]] std::string_view view() const noexcept { return is_kept_ ? kept_ : std::string_view(owned_); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit by design
  [[nodiscard]] bool empty() const noexcept { return view().empty(); }
  friend bool operator==(const ContractText& text, std::string_view other) noexcept { return text.view() == other; }
  friend bool operator==(const ContractText& a, const ContractText& b) noexcept { return a.view() == b.view(); }

  [[nodiscard]] std::size_t held_bytes() const noexcept { return is_kept_ ? 0 : held_value_bytes(owned_); }
  [[nodiscard]] Json to_json() const { return Json(view()); }
  [[nodiscard]] std::string_view json_text() const noexcept { return view(); }
  void write_json(pyjson::TextWriter& writer) const {
    if (is_kept_) {
      writer.listed_text(kept_);
    } else {
      writer.text(owned_);
    }
  }

 private:
  std::string owned_;
  std::string_view kept_;
  bool is_kept_ = false;
};

}  // namespace flyvane_v2::core
