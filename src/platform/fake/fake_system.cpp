// open_system() of a build without a desktop: the recording fakes.
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_keys.h"
#include "platform/system.h"

namespace ambrel {

System open_system() {
    return {std::make_unique<FakeDesktop>(), std::make_unique<FakeKeyboardHook>(),
            std::make_unique<FakeKeySender>(), std::make_unique<FakeClipboard>(),
            std::make_unique<FakeFocusedBox>(), std::make_unique<FakeScreenText>()};
}

std::unique_ptr<Clipboard> open_clipboard() {
    return std::make_unique<FakeClipboard>();
}

}  // namespace ambrel
