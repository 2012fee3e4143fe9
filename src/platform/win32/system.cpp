// open_system() of the Windows build; sets the process-wide properties first.
#include "platform/system.h"

#include "platform/win32/win32_clipboard.h"
#include "platform/win32/win32_desktop.h"
#include "platform/win32/win32_focus.h"
#include "platform/win32/win32_hook.h"
#include "platform/win32/win32_keys.h"

namespace ambrel {

System open_system() {
    win32::prepare_process();
    return {std::make_unique<win32::Win32Desktop>(),    std::make_unique<win32::Win32KeyboardHook>(),
            std::make_unique<win32::Win32KeySender>(),  std::make_unique<win32::Win32Clipboard>(),
            std::make_unique<win32::Win32FocusedBox>(), std::make_unique<win32::Win32ScreenText>()};
}

std::unique_ptr<Clipboard> open_clipboard() {
    win32::prepare_process();
    return std::make_unique<win32::Win32Clipboard>();
}

}  // namespace ambrel
