// Result<T, E>: a value or the reason there is none. Failures travel as values across
// module borders; nothing in the program throws across them.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
    return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
  public:
    Result(T value)
        : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    template <class F>
    Result(Failure<F> failure)  // NOLINT: implicit by design
        : state_(std::in_place_index<1>, std::move(failure.error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

  private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    template <class F>
    Result(Failure<F> failure) : error_(std::move(failure.error)) {}  // NOLINT: implicit by design

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    void value() const {}
    const E& error() const& { return *error_; }
    E&& error() && { return std::move(*error_); }

  private:
    std::optional<E> error_;
};

// Ends the enclosing function with the failure of a Result expression, turned into the
// function's own error type; otherwise gives the expression's value, or nothing for a
// Result<void, E>:
//     TRY(terminal.raw_input_on());
//     const TerminalSize size = TRY(terminal.terminal_size());
// A statement expression, which both compilers this builds with (GCC, Clang) know;
// __extension__ keeps -Wpedantic quiet about it.
#define TRY(expression)                                  \
    __extension__({                                      \
        auto try_result_ = (expression);                 \
        if (!try_result_) {                              \
            return fail(std::move(try_result_).error()); \
        }                                                \
        std::move(try_result_).value();                  \
    })
