#include "platform/win32/win32_desktop.h"

// windows.h first: the others build on its types.
// clang-format off
#include <windows.h>
#include <shellscalingapi.h>
#include <dwmapi.h>
// clang-format on

#include <chrono>
#include <thread>

#include "core/log.h"
#include "platform/keys.h"
#include "platform/win32/internet_settings.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_windows.h"

namespace ambrel::win32 {

// Not after an installer closed the program for an update, nor after Windows restarts.
static_assert(RESTART_NO_PATCH == 4 && RESTART_NO_REBOOT == 8);

void prepare_process() {
    static std::once_flag once;
    std::call_once(once, [] {
        SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS);
        // Physical pixels on every monitor.
        SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE);
    });
}

Win32Desktop::~Win32Desktop() {
    if (mutex_) CloseHandle(mutex_);
}

std::optional<Point> Win32Desktop::cursor_pos() {
    POINT p;
    if (!GetCursorPos(&p)) return std::nullopt;
    return Point{p.x, p.y};
}

Rect Win32Desktop::monitor_work_area(std::optional<Point> at) {
    POINT p{0, 0};
    if (at) {
        p = {at->x, at->y};
    } else if (!GetCursorPos(&p)) {
        p = {0, 0};
    }
    HMONITOR mon = MonitorFromPoint(p, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!mon || !GetMonitorInfoW(mon, &info)) {
        return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    return {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
}

bool Win32Desktop::point_on_a_monitor(Point p) {
    return MonitorFromPoint(POINT{p.x, p.y}, MONITOR_DEFAULTTONULL) != nullptr;
}

std::uint32_t Win32Desktop::tick() {
    return GetTickCount();
}

std::optional<std::uint32_t> Win32Desktop::last_input_tick() {
    LASTINPUTINFO info{};
    info.cbSize = sizeof info;
    if (!GetLastInputInfo(&info)) return std::nullopt;
    return info.dwTime;
}

bool Win32Desktop::key_down(int vk) {
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

void Win32Desktop::mask_win() {
    // 0xE8 is unassigned: it counts as "another key" so letting go of Win opens no Start menu.
    keybd_event(static_cast<BYTE>(vk::UNASSIGNED), 0, 0, 0);
    keybd_event(static_cast<BYTE>(vk::UNASSIGNED), 0, KEYEVENTF_KEYUP, 0);
}

std::string Win32Desktop::foreground_title() {
    HWND w = GetForegroundWindow();
    if (!w) return {};
    int n = GetWindowTextLengthW(w);
    if (n <= 0) return {};
    std::wstring buf(static_cast<std::size_t>(n) + 1, L'\0');
    int got = GetWindowTextW(w, buf.data(), n + 1);
    return narrow(buf.data(), static_cast<std::size_t>(got > 0 ? got : 0));
}

std::uint64_t Win32Desktop::foreground_window() {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(GetForegroundWindow()));
}

std::string Win32Desktop::foreground_class() {
    HWND w = GetForegroundWindow();
    if (!w) return {};
    wchar_t buf[256];
    int got = GetClassNameW(w, buf, 256);
    return narrow(buf, static_cast<std::size_t>(got > 0 ? got : 0));
}

bool Win32Desktop::answers(int ms) {
    HWND w = GetForegroundWindow();
    if (!w) return false;
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, static_cast<UINT>(ms), &result) != 0;
}

bool Win32Desktop::single_instance(const std::string& name, double wait) {
    std::lock_guard<std::mutex> guard(instance_lock_);
    if (mutex_) return true;
    std::wstring wname = widen(name);
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        HANDLE h = CreateMutexW(nullptr, FALSE, wname.c_str());
        DWORD err = GetLastError();
        if (h && err != ERROR_ALREADY_EXISTS_) {
            mutex_ = h;
            return true;
        }
        if (!h && err != ERROR_ALREADY_EXISTS_ && err != ERROR_ACCESS_DENIED) {
            // Not another copy: a name Windows refuses. Running beats not running.
            log("single instance: " + win_error("CreateMutexW", err));
            return true;
        }
        if (h) CloseHandle(h);
        std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
        if (waited.count() >= wait) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(INSTANCE_RETRY_SECS * 1000)));
    }
}

bool Win32Desktop::restart_after_crash(const std::string& args) {
    // An empty command line would remove the registration.
    if (args.empty()) return false;
    std::wstring wargs = widen(args);
    HRESULT hr = RegisterApplicationRestart(wargs.c_str(), RESTART_NO_PATCH | RESTART_NO_REBOOT);
    return hr == S_OK;
}

bool Win32Desktop::buried(std::uintptr_t window) {
    return win32::buried(reinterpret_cast<HWND>(window));
}

bool Win32Desktop::raise_topmost(std::uintptr_t window) {
    return win32::raise_topmost(reinterpret_cast<HWND>(window));
}

bool Win32Desktop::compositing() {
    BOOL on = FALSE;
    return SUCCEEDED(DwmIsCompositionEnabled(&on)) && on;
}

ProxySettings Win32Desktop::proxy_settings() {
    WindowsProxy w = windows_proxy();
    return {w.proxy, w.no_proxy, w.script, w.detect};
}

}  // namespace ambrel::win32
