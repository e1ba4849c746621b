#pragma once
// Small helpers of the Windows host: UTF-8 <-> UTF-16 text, owned handles
// and COM references that release themselves on every path (util/owned.h),
// and the system's error texts.

#include <windows.h>

#include <objbase.h>  // CoTaskMemFree, after windows.h

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/owned_windows.h"

namespace quillmar::win {

std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view units);
// "The system's message (os error N)".
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(GetLastError()); }

// A kernel handle closed on destruction (null and INVALID_HANDLE_VALUE are
// both "none").
using Handle = OwnedHandle;

// A COM interface pointer released on destruction.
template <typename T>
class ComRef : public Owned<ComTraits<T>> {
  public:
    using Owned<ComTraits<T>>::Owned;
    void** out_void() { return reinterpret_cast<void**>(this->out()); }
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
using CoTaskMem = OwnedPtr<T, CoTaskMemFree>;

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
// The arguments quoted and joined by spaces, as ShellExecute's parameters.
std::wstring quote_arguments(const std::vector<std::string>& arguments);
// The program and its arguments as one command line for CreateProcessW.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Looks up a function of a system DLL at run time; null when the DLL or the
// function is missing (the DLL stays loaded).
FARPROC system_function(const wchar_t* dll, const char* name);

}  // namespace quillmar::win
