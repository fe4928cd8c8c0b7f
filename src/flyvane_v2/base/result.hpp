// A value, or the Error that kept it from being made: what a fallible operation returns
// instead of throwing. Asking a failure for its value (or a success for its error) is a
// programming fault: it asserts in debug builds and throws std::bad_variant_access
// otherwise, never reads the wrong member.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "flyvane_v2/base/error.hpp"

namespace flyvane_v2 {

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "a Result of an Error cannot tell the two apart");
  static_assert(!std::is_reference_v<T> && !std::is_void_v<T>, "Result holds a value");

 public:
  using value_type = T;

  // Implicit both ways, so `return value;` and `return Error{...};` read naturally.
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, Error>)
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  [[nodiscard]] bool ok() const noexcept { return state_.index() == 0; }

  [[nodiscard]] T& value() & {
    assert(ok() && "Result::value() of a failure");
    return std::get<0>(state_);
  }
  [[nodiscard]] const T& value() const& {
    assert(ok() && "Result::value() of a failure");
    return std::get<0>(state_);
  }
  [[nodiscard]] T&& value() && {
    assert(ok() && "Result::value() of a failure");
    return std::get<0>(std::move(state_));
  }
  [[nodiscard]] T& operator*() & { return value(); }
  [[nodiscard]] const T& operator*() const& { return value(); }
  [[nodiscard]] T&& operator*() && { return std::move(*this).value(); }
  [[nodiscard]] T* operator->() { return &value(); }
  [[nodiscard]] const T* operator->() const { return &value(); }

  template <class U>
  [[nodiscard]] T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  [[nodiscard]] T value_or(U&& fallback) && {
    return ok() ? std::get<0>(std::move(state_)) : static_cast<T>(std::forward<U>(fallback));
  }

  [[nodiscard]] const Error& error() const& {
    assert(!ok() && "Result::error() of a success");
    return std::get<1>(state_);
  }
  [[nodiscard]] Error&& error() && {
    assert(!ok() && "Result::error() of a success");
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, Error> state_;
};

}  // namespace flyvane_v2
