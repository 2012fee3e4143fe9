#include "platform/win32/window_titles.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace ambrel::win32 {

namespace {

BOOL CALLBACK one(HWND w, LPARAM arg) {
    auto* out = reinterpret_cast<std::vector<std::string>*>(arg);
    if (!IsWindowVisible(w)) return TRUE;
    // Our own windows ("Meeting in Zoom") are never a call.
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId()) return TRUE;
    int n = GetWindowTextLengthW(w);
    if (n <= 0) return TRUE;
    std::wstring buf(static_cast<std::size_t>(n) + 1, L'\0');
    int got = GetWindowTextW(w, buf.data(), n + 1);
    if (got > 0) out->push_back(narrow(buf.data(), static_cast<std::size_t>(got)));
    return TRUE;
}

}  // namespace

std::vector<std::string> visible_window_titles() {
    std::vector<std::string> out;
    EnumWindows(one, reinterpret_cast<LPARAM>(&out));
    return out;
}

}  // namespace ambrel::win32
