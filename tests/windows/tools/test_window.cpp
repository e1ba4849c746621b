// A small Win32 window for the end-to-end test under Wine: an edit field
// whose text is written to a file (UTF-8, replaced in one step) on every
// change, so the test sees what the window received, typed or pasted.
//
//   quillmar_test_window.exe TEXT_FILE
#include <windows.h>

#include <string>

#include "hosts/windows/win_util.h"

namespace {

// The output path and the edit handle are globals because the window procedure has no other way to
// reach them here. wmain stores the path first, and creating the window then runs WM_CREATE, which
// makes the edit field, so both are set before the first write. After that the message loop drives
// everything: a change in the edit field arrives as WM_COMMAND and rewrites the whole file. It all
// runs on one thread, so nothing is locked.
std::wstring text_file;
HWND edit = nullptr;

void write_text() {
    int length = GetWindowTextLengthW(edit);
    // The extra element holds the terminator that GetWindowTextW writes but does not count: "abc"
    // needs 4 elements, and the resize cuts them back to 3.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), length + 1)));
    std::string bytes = quillmar::win::narrow(text);
    std::wstring temporary = text_file + L".part";
    HANDLE out = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    bool whole = WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                 written == bytes.size();
    // Opened with no sharing, the file could not be renamed while this handle is open.
    CloseHandle(out);
    // After a failed or short write the previous text stays in place.
    if (whole) MoveFileExW(temporary.c_str(), text_file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_CREATE:
            edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0,
                                   0, 0, hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
            // -1 makes CreateWindowExW return null in wmain, which then exits with 1.
            return edit ? 0 : -1;
        case WM_SIZE:
            MoveWindow(edit, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
            return 0;
        case WM_SETFOCUS:
            SetFocus(edit);
            return 0;
        case WM_COMMAND:
            if (reinterpret_cast<HWND>(lparam) == edit && HIWORD(wparam) == EN_CHANGE) write_text();
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 64;
    text_file = argv[1];
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = procedure;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hCursor = LoadCursorW(nullptr, IDC_IBEAM);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    cls.lpszClassName = L"QuillmarTestWindow";
    if (!RegisterClassExW(&cls)) return 1;
    HWND window = CreateWindowExW(0, cls.lpszClassName, L"typing target", WS_OVERLAPPEDWINDOW, 40,
                                  40, 600, 80, nullptr, nullptr, cls.hInstance, nullptr);
    if (!window) return 1;
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    write_text();
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 on an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
