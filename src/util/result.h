/*
 * Carries success or failure through return values instead of exceptions. A function returns a
 * plain value or the wrapper made by fail(), and the implicit constructors turn either into the
 * declared Result. The caller tests ok() before reading the value or the error. The void form
 * stores just an optional error, so an empty one means success.
 */
#pragma once
// Errors as values. `Result<T, E>` holds either a value or an error; the
// default error is a plain text (an I/O or library message).

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillmar {

template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
    return {std::forward<E>(error)};
}
// Wins over the template for literals, which would otherwise give a Failure<const char*>; the text
// is copied at once.
inline Failure<std::string> fail(const char* text) { return {std::string(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    // The state is picked by index, not by type, so Result<std::string> with its std::string error
    // stays unambiguous.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class F>
    Result(Failure<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // std::get throws std::bad_variant_access if the result holds an error.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

    T value_or(T other) const& { return ok() ? value() : std::move(other); }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class F>
    Result(Failure<F> failure) : error_(E(std::move(failure.error))) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    // Needs a failed result: dereferencing an empty optional is undefined and, unlike the variant
    // above, does not throw.
    E& error() & { return *error_; }
    const E& error() const& { return *error_; }
    E&& error() && { return std::move(*error_); }

private:
    std::optional<E> error_;
};

using Status = Result<void, std::string>;

}  // namespace quillmar
