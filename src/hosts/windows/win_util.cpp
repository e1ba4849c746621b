#include "hosts/windows/win_util.h"

#include <objbase.h>
#include <sddl.h>

#include "util/io_platform.h"
#include "util/utf.h"

namespace quillmar::win {

std::wstring widen(std::string_view utf8) {
    std::u16string units = utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view units) {
    return utf16_to_utf8_lossy(
        std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), units.size()));
}

std::string error_text(DWORD code) { return os_io_error(code).text; }

ComScope::ComScope() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE: already initialised (still needs its own uninitialise);
    // RPC_E_CHANGED_MODE: the thread has another apartment, which also works.
    initialized_ = SUCCEEDED(hr);
}

ComScope::~ComScope() {
    if (initialized_) CoUninitialize();
}

SameUserAccess::SameUserAccess() {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return;
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    LocalMem<wchar_t> user;
    if (GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size))
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, user.out());
    if (!user) return;
    // All rights for the user and the system; medium integrity with no
    // writing up, so an unelevated process may still signal it.
    std::wstring text = L"D:P(A;;GA;;;" + std::wstring(user.get()) + L")(A;;GA;;;SY)S:(ML;;NW;;;ME)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor,
                                                             nullptr))
        attributes_.lpSecurityDescriptor = descriptor;
}

SameUserAccess::~SameUserAccess() {
    if (attributes_.lpSecurityDescriptor) LocalFree(attributes_.lpSecurityDescriptor);
}

std::wstring quote_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring quote_arguments(const std::vector<std::string>& arguments) {
    std::wstring out;
    for (const auto& argument : arguments) {
        if (!out.empty()) out += L' ';
        out += quote_argument(widen(argument));
    }
    return out;
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::wstring line = quote_argument(program.wstring());
    if (!arguments.empty()) line += L' ' + quote_arguments(arguments);
    return line;
}

FARPROC system_function(const wchar_t* dll, const char* name) {
    HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return nullptr;
    return GetProcAddress(module, name);
}

}  // namespace quillmar::win
