#pragma once
// Windows kernel handles and COM references in an Owned. Windows only.

#include <windows.h>

#include "util/owned.h"

namespace quillmar {

// Null and INVALID_HANDLE_VALUE both own nothing.
struct KernelHandleTraits {
    using Value = HANDLE;
    static Value none() { return nullptr; }
    static bool valid(Value value) { return value != nullptr && value != INVALID_HANDLE_VALUE; }
    static void close(Value value) { CloseHandle(value); }
};
using OwnedHandle = Owned<KernelHandleTraits>;

inline void free_local(void* memory) { LocalFree(memory); }
// Memory from LocalAlloc, or from a call that allocates with it
// (FormatMessage, CommandLineToArgvW, CryptProtectData, ...).
template <class T>
using LocalMem = OwnedPtr<T, free_local>;

template <class T>
struct ComTraits {
    using Value = T*;
    static Value none() { return nullptr; }
    static bool valid(Value value) { return value != nullptr; }
    static void close(Value value) { value->Release(); }
};

}  // namespace quillmar
