// The resources of the built quillmar.exe, read the way Windows reads them:
// the version record through the version API, the manifest through an
// activation context made from the exe (the loader's own manifest parser).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "hosts/windows/win_util.h"
#include "hosts/windows/windows_system.h"

namespace quillmar {
namespace {

// Two tests inspect the program that lies beside the test executable, without starting it. One
// copies its version record into a buffer and compares the binary numbers and the texts in it with
// QUILLMAR_VERSION. The other builds an activation context from the manifest resource and puts its
// queries for DPI awareness, run level and supported systems to that one handle, which is released
// last.
fs::path program_path() {
    WindowsSystem system;
    return system.current_exe()->parent_path() / QUILLMAR_PROGRAM;
}

// A failed lookup comes back as a marker text, so an absent entry shows up as an ordinary mismatch
// in the caller's comparison. The block is the language and code page key in hex.
std::wstring version_text(const std::vector<std::uint8_t>& record, const std::wstring& block,
                          const wchar_t* name) {
    std::wstring path = L"\\StringFileInfo\\" + block + L"\\" + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(record.data(), path.c_str(), &value, &length) || !value)
        return L"<missing>";
    // The reported length counts characters and includes the terminator: "Quillmar" can arrive as
    // 9 characters and would not equal the expected 8 until the trailing nulls are dropped.
    std::wstring text(static_cast<const wchar_t*>(value), length);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

TEST(QuillmarResources, VersionRecordNamesTheProductAndItsVersion) {
    std::wstring program = program_path().wstring();
    DWORD unused = 0;
    DWORD size = GetFileVersionInfoSizeW(program.c_str(), &unused);
    ASSERT_GT(size, 0u) << win::last_error_text();
    // The pointers that VerQueryValueW hands out below point into this buffer, so it must stay
    // alive and unresized while they are used.
    std::vector<std::uint8_t> record(size);
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, record.data()))
        << win::last_error_text();

    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(QUILLMAR_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each DWORD packs two 16-bit parts. Version 1.2.3 gives 0x00010002 here and 0x00030000 in the
    // low half, so the fourth part has to be zero.
    EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    // The texts, under the language and code page the record itself lists.
    struct Translation {
        WORD language, code_page;
    }* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    ASSERT_GE(length, sizeof(Translation));
    wchar_t block[9];
    // Eight zero-padded hex digits and the terminator fill the 9 characters: language 0x0409 with
    // code page 0x04b0 gives "040904b0". Only the first listed pair is used.
    std::swprintf(block, 9, L"%04x%04x", translation->language, translation->code_page);
    std::wstring version = win::widen(QUILLMAR_VERSION);
    for (auto [name, expected] :
         {std::pair<const wchar_t*, std::wstring>{L"ProductName", L"Quillmar"},
          {L"FileDescription", L"Quillmar"},
          {L"OriginalFilename", L"quillmar.exe"},
          {L"FileVersion", version},
          {L"ProductVersion", version}})
        EXPECT_EQ(version_text(record, block, name), expected) << win::narrow(name);
}

TEST(QuillmarResources, ManifestAsksForPerMonitorDpiAndNoElevation) {
    std::wstring program = program_path().wstring();
    // Mapped as data only, so none of the program's code runs.
    HMODULE image = LoadLibraryExW(program.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(image) << win::last_error_text();
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST);
    // A non-fatal check, so that the library is still freed when the resource is absent.
    EXPECT_TRUE(found) << "no RT_MANIFEST resource with id 1";
    FreeLibrary(image);

    // The manifest as the system understands it.
    ACTCTXW request{};
    request.cbSize = sizeof request;
    // Without this flag lpResourceName would be ignored.
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = program.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE context = CreateActCtxW(&request);
    // Failure is reported as INVALID_HANDLE_VALUE, so a null check would miss it.
    ASSERT_NE(context, INVALID_HANDLE_VALUE)
        << "the manifest does not parse: " << win::last_error_text();

    wchar_t setting[64] = {};
    SIZE_T written = 0;
    ASSERT_TRUE(QueryActCtxSettingsW(0, context,
                                     L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                     L"dpiAwareness", setting, 64, &written))
        << win::last_error_text();
    // The first entry of the list wins where the system knows it.
    std::wstring awareness(setting);
    // Without a comma, find gives npos and the whole text is compared; "PerMonitorV2, PerMonitor"
    // is cut to "PerMonitorV2".
    EXPECT_EQ(awareness.substr(0, awareness.find(L',')), L"PerMonitorV2");

    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
    ASSERT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level,
                             sizeof level, nullptr))
        << win::last_error_text();
    EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(level.UiAccess, 0u);

    // Windows 10 and 11 share one identifier. The answer has the current
    // layout, with MaxVersionTested, which mingw-w64 10's headers predate.
    struct Element {
        GUID id;
        DWORD type;
        // This member brings the alignment to 8 and the element to 32 bytes, so the elements start
        // at offset 8 after the count. Without it they would be read from offset 4.
        ULONGLONG max_version_tested;
    };
    struct Compatibility {
        DWORD count;
        Element elements[8];
    } compatibility{};
    ASSERT_TRUE(QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext,
                             &compatibility, sizeof compatibility, nullptr))
        << win::last_error_text();
    const GUID windows_10 = {
        0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
    // Fatal, because the first element means something only when the count says it is there.
    ASSERT_EQ(compatibility.count, 1u);
    EXPECT_EQ(compatibility.elements[0].type,
              static_cast<DWORD>(ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS));
    EXPECT_TRUE(IsEqualGUID(compatibility.elements[0].id, windows_10));
    ReleaseActCtx(context);
}

}  // namespace
}  // namespace quillmar
