#pragma once
// Small helpers of the Windows host: UTF-8 <-> UTF-16 text, owned handles
// and COM references that release themselves on every path, and the
// system's error texts.

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace quillmar::win {

std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view units);
// "The system's message (os error N)".
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(GetLastError()); }

// A kernel handle closed on destruction (null and INVALID_HANDLE_VALUE are
// both "none").
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    HANDLE* out() {
        reset();
        return &handle_;
    }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset() {
        if (valid()) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// A COM interface pointer released on destruction.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    T** out() {
        reset();
        return &ptr_;
    }
    void** out_void() { return reinterpret_cast<void**>(out()); }
    void reset() {
        if (ptr_) ptr_->Release();
        ptr_ = nullptr;
    }

private:
    T* ptr_ = nullptr;
};

// COM on the calling thread for the lifetime of the object (multithreaded
// apartment unless the thread already chose one).
class ComScope {
public:
    ComScope();
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool initialized_ = false;
};

// Memory from CoTaskMemAlloc, freed on destruction.
template <typename T>
class CoTaskMem {
public:
    CoTaskMem() = default;
    ~CoTaskMem() { CoTaskMemFree(ptr_); }
    CoTaskMem(const CoTaskMem&) = delete;
    CoTaskMem& operator=(const CoTaskMem&) = delete;
    T* get() const { return ptr_; }
    T** out() {
        CoTaskMemFree(ptr_);
        ptr_ = nullptr;
        return &ptr_;
    }

private:
    T* ptr_ = nullptr;
};

// Security attributes for a named object that this user's processes may
// open whether elevated or not (an elevated token's default admits only
// administrators), and nobody else's. Falls back to the defaults (null)
// when the descriptor cannot be made.
class SameUserAccess {
public:
    SameUserAccess();
    ~SameUserAccess();
    SameUserAccess(const SameUserAccess&) = delete;
    SameUserAccess& operator=(const SameUserAccess&) = delete;
    SECURITY_ATTRIBUTES* get() { return attributes_.lpSecurityDescriptor ? &attributes_ : nullptr; }

private:
    SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// One argument quoted for a command line the way CommandLineToArgvW and the
// C runtime read it back.
std::wstring quote_argument(std::wstring_view argument);

// Looks up a function of a system DLL at run time; null when the DLL or the
// function is missing (the DLL stays loaded).
FARPROC system_function(const wchar_t* dll, const char* name);

}  // namespace quillmar::win
