// Optional text fields of records written over sample after sample, their buffers kept:
// assign_text for a std::optional<std::string>, and OptionalText, which keeps its buffer
// while unset too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace flyvane_v2::text {

[[gnu::noinline]] inline void assign_text(std::optional<std::string>& slot, std::string_view value) {
  if (slot) {
    slot->assign(value.data(), value.size());
  } else {
    slot.emplace(value);
  }
}

// A text or none, read as a std::optional<std::string>, that keeps its buffer when reset: a
// record reset for the next pass (an entry a diagnostics map hands out again) reads as unset
// and takes the next text into the storage the last one had. Unset, the buffer holds no
// characters, so a copy allocates nothing for it.
class OptionalText {
 public:
  OptionalText() = default;
  OptionalText(std::nullopt_t) noexcept {}  // NOLINT: implicit, as std::optional's
  explicit OptionalText(std::optional<std::string> text)
      : text_(text ? std::move(*text) : std::string()), set_(text.has_value()) {}
  // An unset one's text is not touched: copied and moved as cheaply as an empty optional.
  OptionalText(const OptionalText& other) : set_(other.set_) {
    if (set_) text_ = other.text_;
  }
  OptionalText(OptionalText&& other) noexcept : set_(other.set_) {
    if (set_) text_ = std::move(other.text_);
  }
  OptionalText& operator=(const OptionalText& other) {
    if (other.set_) return *this = std::string_view(other.text_);
    reset();
    return *this;
  }
  OptionalText& operator=(OptionalText&& other) noexcept {
    if (!other.set_) {
      reset();
    } else if (text_.capacity() >= other.text_.size()) {
      text_.assign(other.text_);  // into the buffer this one has
      set_ = true;
    } else {
      text_ = std::move(other.text_);
      set_ = true;
    }
    return *this;
  }
  ~OptionalText() = default;

  OptionalText& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  OptionalText& operator=(std::string_view text) {
    text_.assign(text.data(), text.size());
    set_ = true;
    return *this;
  }
  OptionalText& operator=(const std::string& text) { return *this = std::string_view(text); }
  OptionalText& operator=(const char* text) { return *this = std::string_view(text); }

  void reset() noexcept {
    if (!set_) return;
    text_.clear();
    set_ = false;
  }
  [[nodiscard]] bool has_value() const noexcept { return set_; }
  [[nodiscard]] explicit operator bool() const noexcept { return set_; }
  // Only when set.
  [[nodiscard]] const std::string& operator*() const noexcept { return text_; }
  [[nodiscard]] const std::string* operator->() const noexcept { return &text_; }
  [[nodiscard]] std::string value_or(std::string_view otherwise) const {
    return set_ ? text_ : std::string(otherwise);
  }

  [[nodiscard]] bool operator==(const OptionalText&) const noexcept = default;
  [[nodiscard]] bool operator==(std::nullopt_t) const noexcept { return !set_; }
  [[nodiscard]] bool operator==(std::string_view text) const noexcept { return set_ && text_ == text; }

 private:
  std::string text_;  // empty while unset
  bool set_ = false;
};

}  // namespace flyvane_v2::text
