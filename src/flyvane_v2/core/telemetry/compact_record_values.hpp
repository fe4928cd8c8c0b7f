// Member types for a record kept by the hundred in every buffered sample: an optional in the
// value's own bytes and a text of a small vocabulary as its number. They read as
// std::optional and std::string_view do, so the record's readers and writers stay as they are.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

namespace flyvane_v2::core {

// An optional number or view without a flag of its own: unset is a value none it is given
// takes. A double's is a signalling NaN whose payload neither arithmetic (quiet NaNs) nor a
// float widened to double (low payload bits zero) can make; an int64's is its lowest value,
// below every sequence and generation; a view's is a null pointer (a set view never has one).
template <class T>
class PackedOptional {
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::string_view>,
                "a number or a view");

 public:
  using value_type = T;
  constexpr PackedOptional() noexcept = default;
  constexpr PackedOptional(std::nullopt_t /*unused*/) noexcept {}  // NOLINT: implicit, as std::optional
  // From a value or anything that converts to one (a text for a view), as std::optional.
  template <class U = T>
    requires(std::is_convertible_v<U &&, T> && !std::is_same_v<std::remove_cvref_t<U>, PackedOptional> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>)
  constexpr PackedOptional(U&& value) noexcept  // NOLINT: implicit, as std::optional
      : value_(set(static_cast<T>(std::forward<U>(value)))) {}
  constexpr PackedOptional(const std::optional<T>& value) noexcept  // NOLINT: implicit
      : value_(value ? set(*value) : none()) {}

  constexpr PackedOptional& operator=(std::nullopt_t /*unused*/) noexcept {
    reset();
    return *this;
  }
  template <class U = T>
    requires(std::is_convertible_v<U &&, T> && !std::is_same_v<std::remove_cvref_t<U>, PackedOptional> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>)
  constexpr PackedOptional& operator=(U&& value) noexcept {
    value_ = set(static_cast<T>(std::forward<U>(value)));
    return *this;
  }
  constexpr PackedOptional& operator=(const std::optional<T>& value) noexcept {
    value_ = value ? set(*value) : none();
    return *this;
  }

  [[nodiscard]] constexpr bool has_value() const noexcept { return !is_none(value_); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  [[nodiscard]] constexpr const T& operator*() const noexcept { return value_; }
  [[nodiscard]] constexpr const T* operator->() const noexcept { return &value_; }
  [[nodiscard]] constexpr T value() const {
    if (!has_value()) throw std::bad_optional_access();
    return value_;
  }
  template <class U>
  [[nodiscard]] constexpr T value_or(U&& fallback) const {
    return has_value() ? value_ : static_cast<T>(std::forward<U>(fallback));
  }
  constexpr const T& emplace(T value) noexcept {
    value_ = set(value);
    return value_;
  }
  constexpr void reset() noexcept { value_ = none(); }
  constexpr operator std::optional<T>() const noexcept {  // NOLINT: implicit, for readers of std::optional
    return has_value() ? std::optional<T>(value_) : std::nullopt;
  }

  // As std::optional compares: unset equals unset, a set value compares its value.
  friend constexpr bool operator==(const PackedOptional& a, const PackedOptional& b) noexcept {
    return a.has_value() && b.has_value() ? a.value_ == b.value_ : a.has_value() == b.has_value();
  }
  friend constexpr bool operator==(const PackedOptional& a, const T& b) noexcept { return a.has_value() && a.value_ == b; }
  friend constexpr bool operator==(const PackedOptional& a, std::nullopt_t /*unused*/) noexcept {
    return !a.has_value();
  }

 private:
  static constexpr std::uint64_t kNoneDoubleBits = 0x7FF0'0000'0000'0DEDULL;
  [[nodiscard]] static constexpr T none() noexcept {
    if constexpr (std::is_same_v<T, double>) {
      return std::bit_cast<double>(kNoneDoubleBits);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return std::numeric_limits<std::int64_t>::min();
    } else {
      return {};
    }
  }
  [[nodiscard]] static constexpr bool is_none(const T& value) noexcept {
    if constexpr (std::is_same_v<T, double>) {
      return std::bit_cast<std::uint64_t>(value) == kNoneDoubleBits;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return value == std::numeric_limits<std::int64_t>::min();
    } else {
      return value.data() == nullptr;
    }
  }
  // A set empty view keeps a pointer, so it is not read back as unset.
  [[nodiscard]] static constexpr T set(T value) noexcept {
    if constexpr (std::is_same_v<T, std::string_view>) {
      if (value.data() == nullptr) return std::string_view("");
    }
    return value;
  }

  T value_ = none();
};

// A text of the freshness records' vocabularies (statuses, reasons, source modes, policy
// groups and criticalities) as its number: the words known here have fixed numbers, and any
// other text is added once to a table of the process that only grows. A number reaches a
// reader only with the record that holds it, after its text was added.
class RecordText {
 public:
  static constexpr std::array<std::string_view, 31> kKnown{
      "",
      "observed",
      "stale",
      "missing",
      "expired",
      "never_observed",
      "partial_snapshot",
      "identity_changed",
      "source_generation_mismatch",
      "profile_generation_mismatch",
      "rref",
      "data",
      "critical",
      "lifecycle",
      "sop",
      "system",
      "approach",
      "diagnostic",
      "CORE_MOTION",
      "GROUND_CONTACT",
      "AIR_DATA",
      "ENGINE",
      "CONFIGURATION",
      "LIGHTS_SIGNS",
      "BRAKES",
      "ANTI_ICE",
      "AUTOPILOT",
      "REVERSERS",
      "NAVIGATION",
      "WEIGHT_BALANCE",
      "OTHER_SYSTEM",
  };

  constexpr RecordText() noexcept = default;  // the empty text
  // Known words are found at compile time where the text is a constant.
  constexpr RecordText(std::string_view text)  // NOLINT: implicit, as the view member was
      : id_(std::is_constant_evaluated() ? known_id(text) : id_of(text)) {}
  constexpr RecordText(const char* text) : RecordText(std::string_view(text)) {}  // NOLINT: implicit

  [[nodiscard]] std::string_view view() const noexcept { return id_ < kKnown.size() ? kKnown[id_] : added(id_); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit, as the view member was
  [[nodiscard]] bool empty() const noexcept { return id_ == 0; }
  [[nodiscard]] std::size_t size() const noexcept { return view().size(); }
  [[nodiscard]] const char* data() const noexcept { return view().data(); }

  friend constexpr bool operator==(RecordText a, RecordText b) noexcept { return a.id_ == b.id_; }
  friend bool operator==(RecordText a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(RecordText a, const char* b) noexcept { return a.view() == std::string_view(b); }

 private:
  [[nodiscard]] static constexpr std::uint16_t known_id(std::string_view text) {
    const auto* at = std::find(kKnown.begin(), kKnown.end(), text);
    if (at == kKnown.end()) throw std::logic_error("not a known record text");
    return static_cast<std::uint16_t>(at - kKnown.begin());
  }
  // A known word's number, else the table's (the text added when new).
  [[nodiscard]] static std::uint16_t id_of(std::string_view text);
  [[nodiscard]] static std::string_view added(std::uint16_t id) noexcept;

  std::uint16_t id_ = 0;
};

}  // namespace flyvane_v2::core
