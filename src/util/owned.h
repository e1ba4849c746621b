#pragma once
// One C handle owned by one object: moved, never copied, and closed exactly
// once when its owner lets go of it, on every path (as sherpa-onnx's C++ API
// and SerenityOS's OwnPtr do). `Traits` says what the handle is:
//
//   struct Traits {
//       using Value = ...;               // the handle type
//       static Value none();             // the value that owns nothing
//       static bool valid(Value value);  // false for none and any other sentinel
//       static void close(Value value);  // called for valid values only
//   };
//
// OwnedPtr<T, close> is the common case: a pointer given to one function.

#include <type_traits>
#include <utility>

namespace quillmar {

template <class Traits>
class Owned {
public:
    using Value = typename Traits::Value;

    Owned() = default;
    explicit Owned(Value value) : value_(value) {}
    ~Owned() { reset(); }
    Owned(Owned&& other) noexcept : value_(other.release()) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    bool valid() const { return Traits::valid(value_); }
    explicit operator bool() const { return valid(); }
    Value get() const { return value_; }
    Value operator->() const
        requires std::is_pointer_v<Value>
    {
        return value_;
    }
    // For a C function that writes a new handle: this owns what it writes.
    Value* out() {
        reset();
        return &value_;
    }
    // Gives the handle up without closing it.
    Value release() { return std::exchange(value_, Traits::none()); }
    // Closes the handle now (when it is one) and owns `value` instead.
    void reset(Value value = Traits::none()) {
        Value old = std::exchange(value_, value);
        if (Traits::valid(old)) Traits::close(old);
    }

private:
    Value value_ = Traits::none();
};

template <class T, auto close_function>
struct PointerTraits {
    using Value = T*;
    static Value none() { return nullptr; }
    static bool valid(Value value) { return value != nullptr; }
    static void close(Value value) { close_function(value); }
};

template <class T, auto close_function>
using OwnedPtr = Owned<PointerTraits<T, close_function>>;

}  // namespace quillmar
