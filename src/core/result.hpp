#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error.hpp"

namespace velamark {

// The value of an operation or the AppError that stopped it. Errors are values: nothing in
// the program throws across a module boundary.
template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(AppError error) : state_(std::in_place_index<1>, std::move(error)) {}
  template <typename U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, AppError> && !std::is_same_v<std::decay_t<U>, Result>)
      Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  const AppError& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  AppError&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, AppError> state_;
};

// The outcome of an operation without a value.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AppError error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const AppError& error() const& {
    assert(!ok());
    return *error_;
  }
  AppError&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<AppError> error_;
};

using Status = Result<void>;

inline Status ok_status() {
  return Status();
}

}  // namespace velamark

// Evaluates `expr` (a Result); on error returns the error from the enclosing function.
#define VELAMARK_TRY(expr)                            \
  do {                                                \
    auto&& velamark_try_result_ = (expr);             \
    if (!velamark_try_result_.ok())                   \
      return std::move(velamark_try_result_).error(); \
  } while (0)

#define VELAMARK_CONCAT_INNER(a, b) a##b
#define VELAMARK_CONCAT(a, b) VELAMARK_CONCAT_INNER(a, b)
// Declares `decl` from the value of `expr` (a Result), or returns its error.
#define VELAMARK_ASSIGN_OR_RETURN(decl, expr)                              \
  auto VELAMARK_CONCAT(velamark_result_, __LINE__) = (expr);               \
  if (!VELAMARK_CONCAT(velamark_result_, __LINE__).ok())                   \
    return std::move(VELAMARK_CONCAT(velamark_result_, __LINE__)).error(); \
  decl = std::move(VELAMARK_CONCAT(velamark_result_, __LINE__)).value()
