// A text of an evidence record that is nearly always a static word: held as a view then,
// in place when it is short, on the heap otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/held_bytes.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"

namespace flyvane_v2::core {

// A text of a source contract. Nearly all are static words (reason codes, source kinds,
// freshness words, names from the source tables): those are held as views, so a contract
// costs no copy of them. Any other text is owned: in place up to 15 bytes (a freshness label
// with its age, "fresh:0.016s"), on a heap block of its own beyond.
//
// 16 bytes: a resolution writes tens of contracts of several texts each per datagram, and the
// lines they take are what a listener pays for them. Bytes 0-14 hold an in-place text, whose
// length is byte 15; a view or a heap text holds its pointer at 0-7 and its length at 8-11,
// and byte 15 says which it is.
class ContractText {
 public:
  static constexpr std::size_t kInPlace = 15;

  ContractText() noexcept : rep_{} {}
  ContractText(std::string_view text) : rep_{} { copy_in_(text); }                 // NOLINT: implicit by design
  ContractText(const std::string& text) : ContractText(std::string_view(text)) {}  // NOLINT
  ContractText(const char* text) : ContractText(std::string_view(text)) {}         // NOLINT
  // A text that lives as long as the program (a literal, a static table's entry), with
  // nothing JSON escapes: it is written as it stands (checked in debug builds).
  [[nodiscard]] static ContractText kept(std::string_view static_text) noexcept {
    ContractText text;
    text.set_far_(static_text.data(), static_text.size(), kKept);
    return text;
  }

  ContractText(const ContractText& other) : rep_{} {
    if (other.tag_() == kHeap) {
      copy_in_(other.view());
    } else {
      std::memcpy(rep_, other.rep_, sizeof(rep_));
    }
  }
  ContractText(ContractText&& other) noexcept : rep_{} {
    std::memcpy(rep_, other.rep_, sizeof(rep_));
    other.clear_();
  }
  ContractText& operator=(const ContractText& other) {
    if (this == &other) return *this;
    if (other.tag_() == kHeap) {
      assign_copy(other.view());
    } else {
      free_();
      std::memcpy(rep_, other.rep_, sizeof(rep_));
    }
    return *this;
  }
  ContractText& operator=(ContractText&& other) noexcept {
    if (this == &other) return *this;
    free_();
    std::memcpy(rep_, other.rep_, sizeof(rep_));
    other.clear_();
    return *this;
  }
  ~ContractText() { free_(); }

  // Holds its own copy of `text`, written where it stands (a contract's slot is filled in
  // place). A heap block taken before is let go of, so that a slot written again holds (and
  // counts) what a new text would.
  void assign_copy(std::string_view text) {
    ContractText copy(text);  // made first: `text` may be a part of this text
    *this = std::move(copy);
  }

  [[nodiscard]] std::string_view view() const noexcept {
    if (tag_() <= kInPlace) return {rep_, tag_()};
    return {far_data_(), far_size_()};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit by design
  [[nodiscard]] bool empty() const noexcept { return view().empty(); }
  // Whether this is a view of a static text (ContractText::kept).
  [[nodiscard]] bool is_kept() const noexcept { return tag_() == kKept; }
  friend bool operator==(const ContractText& text, std::string_view other) noexcept {
    const std::string_view own = text.view();
    // Names and words mostly come from the same static tables: the same view is the same text.
    return own.size() == other.size() && (own.data() == other.data() || own == other);
  }
  friend bool operator==(const ContractText& a, const ContractText& b) noexcept { return a == b.view(); }
  // A literal compared, without its own conversion to either of the above.
  friend bool operator==(const ContractText& text, const char* other) noexcept {
    return text == std::string_view(other);
  }

  // The heap block of a text past the in-place room; a view or an in-place text holds none.
  [[nodiscard]] std::size_t held_bytes() const noexcept { return tag_() == kHeap ? far_size_() : 0; }
  [[nodiscard]] Json to_json() const { return Json(view()); }
  [[nodiscard]] std::string_view json_text() const noexcept { return view(); }
  void write_json(pyjson::TextWriter& writer) const {
    if (is_kept()) {
      writer.listed_text(view());
    } else {
      writer.text(view());
    }
  }

 private:
  static constexpr unsigned char kKept = 0x40;
  static constexpr unsigned char kHeap = 0x80;
  static constexpr std::size_t kTag = 15;

  [[nodiscard]] unsigned char tag_() const noexcept { return static_cast<unsigned char>(rep_[kTag]); }
  [[nodiscard]] const char* far_data_() const noexcept {
    const char* data = nullptr;
    std::memcpy(&data, rep_, sizeof(data));
    return data;
  }
  [[nodiscard]] std::size_t far_size_() const noexcept {
    std::uint32_t size = 0;
    std::memcpy(&size, rep_ + sizeof(const char*), sizeof(size));
    return size;
  }
  void set_far_(const char* data, std::size_t size, unsigned char tag) noexcept {
    const auto size32 = static_cast<std::uint32_t>(size);
    std::memcpy(rep_, &data, sizeof(data));
    std::memcpy(rep_ + sizeof(data), &size32, sizeof(size32));
    rep_[kTag] = static_cast<char>(tag);
  }
  // Writes `text` into an empty text (nothing held).
  void copy_in_(std::string_view text) {
    if (text.size() <= kInPlace) {
      if (!text.empty()) std::memcpy(rep_, text.data(), text.size());
      rep_[kTag] = static_cast<char>(text.size());
      return;
    }
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("ContractText");
    char* block = new char[text.size()];
    std::memcpy(block, text.data(), text.size());
    set_far_(block, text.size(), kHeap);
  }
  void free_() noexcept {
    if (tag_() == kHeap) delete[] far_data_();
    clear_();
  }
  void clear_() noexcept { rep_[kTag] = 0; }

  alignas(const char*) char rep_[16];
};
static_assert(sizeof(ContractText) == 16);

}  // namespace flyvane_v2::core
