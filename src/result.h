// Result<T, E>: the one way fallible code reports failure in this program.
//
// Failures are values, never exceptions. A Result holds either a value of T or an error of E;
// construct the error side with `corvane::err(e)`. Reading the wrong side is a violated internal
// invariant and ends the program with a message, so callers test `has_value()` (or the bool
// conversion) first. The shape follows std::expected so the type can be swapped for it once every
// toolchain we build with has it (clang 14 with libstdc++ 12 does not).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <type_traits>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvane {

// The error side of a Result, on its way into one.
template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

// One line on standard error, written whole (lines of several threads never mix) and flushed. The
// program has no log files: this is where every diagnostic goes.
inline void write_stderr_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line).push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

// A diagnostic of the program: "corvane-desktop: " and `what`, as one line.
inline void report(std::string_view what) {
  std::string line = "corvane-desktop: ";
  line.append(what);
  write_stderr_line(line);
}

[[noreturn]] inline void fatal(const char* what) {
  std::string line = "internal error: ";
  line.append(what);
  report(line);
  std::abort();
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result()
    requires std::is_default_constructible_v<T>
      : v_(std::in_place_index<0>) {}
  Result(const T& v) : v_(std::in_place_index<0>, v) {}  // NOLINT: implicit like expected
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT
  template <class G>
    requires std::is_constructible_v<E, G>
  Result(Err<G> e) : v_(std::in_place_index<1>, std::move(e.error)) {}  // NOLINT
  template <class U>
    requires(!std::is_same_v<std::decay_t<U>, Result> && !std::is_same_v<std::decay_t<U>, T> &&
             std::is_constructible_v<T, U> && !std::is_constructible_v<E, U>)
  Result(U&& u) : v_(std::in_place_index<0>, std::forward<U>(u)) {}  // NOLINT

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { check_value(); return std::get<0>(v_); }
  const T& value() const& { check_value(); return std::get<0>(v_); }
  T&& value() && { check_value(); return std::get<0>(std::move(v_)); }
  E& error() & { check_error(); return std::get<1>(v_); }
  const E& error() const& { check_error(); return std::get<1>(v_); }
  E&& error() && { check_error(); return std::get<1>(std::move(v_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

  // Maps the value; an error passes through unchanged.
  template <class F>
  auto transform(F&& f) const& -> Result<std::invoke_result_t<F, const T&>, E> {
    if (has_value()) return std::invoke(std::forward<F>(f), std::get<0>(v_));
    return Err<E>{std::get<1>(v_)};
  }
  template <class F>
  auto transform(F&& f) && -> Result<std::invoke_result_t<F, T&&>, E> {
    if (has_value()) return std::invoke(std::forward<F>(f), std::get<0>(std::move(v_)));
    return Err<E>{std::get<1>(std::move(v_))};
  }
  // Maps the error; a value passes through unchanged.
  template <class F>
  auto transform_error(F&& f) && -> Result<T, std::invoke_result_t<F, E&&>> {
    if (has_value()) return std::get<0>(std::move(v_));
    return err(std::invoke(std::forward<F>(f), std::get<1>(std::move(v_))));
  }

  friend bool operator==(const Result& a, const Result& b)
    requires requires(const T& x, const E& y) { x == x; y == y; }
  {
    return a.v_ == b.v_;
  }

 private:
  void check_value() const {
    if (!has_value()) fatal("Result::value() called on an error");
  }
  void check_error() const {
    if (has_value()) fatal("Result::error() called on a value");
  }
  std::variant<T, E> v_;
};

// A Result that carries no value on success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G>
    requires std::is_constructible_v<E, G>
  Result(Err<G> e) : e_(std::in_place, std::move(e.error)) {}  // NOLINT

  bool has_value() const noexcept { return !e_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const {
    if (!has_value()) fatal("Result::value() called on an error");
  }
  E& error() & { check_error(); return *e_; }
  const E& error() const& { check_error(); return *e_; }
  E&& error() && { check_error(); return std::move(*e_); }

  friend bool operator==(const Result& a, const Result& b)
    requires requires(const E& y) { y == y; }
  {
    return a.e_ == b.e_;
  }

 private:
  void check_error() const {
    if (has_value()) fatal("Result::error() called on a value");
  }
  std::optional<E> e_;
};

}  // namespace corvane
