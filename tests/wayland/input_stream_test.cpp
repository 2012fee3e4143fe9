// The evdev talk-key reader and the uinput keyboard on recorded event streams (no /dev/input or
// /dev/uinput here): the bytes are laid out as the kernel writes and reads them.
#include "platform/keys.h"

// linux/input.h names its codes KEY_A, KEY_V, ... as macros: the virtual keys' names go first.
namespace {
// Checks the Linux key path in both directions on plain bytes. Small helpers build input_event
// records; one test feeds them straight to EvdevReader, another stores them in a regular file for
// EvdevKeyboardHook to read to its end. For output, UinputKeySender writes into a pipe and the
// test decodes what comes out. The constant has to be taken here because, once KEY_V is a macro,
// the qualified name would turn into a number and no longer compile.
constexpr int VK_V = ambrel::vk::KEY_V;
}  // namespace

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/wayland/evdev_keys.h"
#include "platform/wayland/uinput_keys.h"
#include "support/tempdir.h"

using namespace ambrel;
using namespace ambrel::wayland;

namespace {

// The struct starts zeroed, so the timestamp is zero and equal arguments give equal bytes. The
// length is passed explicitly because the record contains zero bytes.
std::string event(int type, int code, int value) {
    input_event ev{};
    ev.type = static_cast<unsigned short>(type);
    ev.code = static_cast<unsigned short>(code);
    ev.value = value;
    return std::string(reinterpret_cast<const char*>(&ev), sizeof ev);
}

// One key change is three records, and only the middle one is EV_KEY, so a reader has to skip the
// other two. The scan value is the same for every code and cannot tell keys apart.
std::string key(int code, int value) {
    return event(EV_MSC, MSC_SCAN, 0x1d) + event(EV_KEY, code, value) + event(EV_SYN, SYN_REPORT, 0);
}

// A person types "hi" while holding Ctrl, then holds Win (it repeats), lets go of both.
std::string recorded() {
    // Value 1 is down, 0 is up and 2 is autorepeat. Ten key changes of three records each make 30
    // records.
    return key(KEY_LEFTCTRL, 1) + key(KEY_H, 1) + key(KEY_H, 0) + key(KEY_I, 1) + key(KEY_LEFTMETA, 1) +
           key(KEY_LEFTMETA, 2) + key(KEY_LEFTMETA, 2) + key(KEY_I, 0) + key(KEY_LEFTMETA, 0) +
           key(KEY_LEFTCTRL, 0);
}

TEST(EvdevReader, OnlyTheTalkKeysComeOutWhateverTheReadsCut) {
    using Events = std::vector<std::pair<int, bool>>;
    const Events talk = {
        {KEY_LEFTCTRL, true}, {KEY_LEFTMETA, true}, {KEY_LEFTMETA, false}, {KEY_LEFTCTRL, false}};
    std::string stream = recorded();
    // Sizes 1 and 7 cut inside a record, so the reader must keep the incomplete part between
    // calls. Where input_event is 24 bytes, 100 bytes hold four records and 4 bytes of a fifth.
    for (std::size_t chunk : {std::size_t(1), std::size_t(7), EVENT_SIZE, std::size_t(100), stream.size()}) {
        EvdevReader r;
        r.want(evdev_codes_of({"ctrl", "win"}));
        Events got;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            auto part = r.feed(stream.data() + at, std::min(chunk, stream.size() - at));
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, talk) << "read in pieces of " << chunk;
    }
    // With "i" as a talk key it is passed on; "h" still is not.
    EvdevReader r;
    r.want(evdev_codes_of({"i"}));
    EXPECT_EQ(r.feed(stream.data(), stream.size()), (Events{{KEY_I, true}, {KEY_I, false}}));
}

TEST(EvdevHook, ARecordedDeviceGivesTheTalkKeysAsVirtualKeys) {
    test::TempDir dir;
    std::string path = (dir.path() / "event0").string();
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        std::string s = recorded();
        ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
        close(fd);
    }
    EvdevKeyboardHook hook({path});
    ASSERT_TRUE(hook.available()) << hook.why_not();
    // Set before start, because the file is read through once and names given later could miss its
    // events.
    hook.watch_keys([] { return std::vector<std::string>{"ctrl", "win"}; });
    std::mutex m;
    std::vector<std::pair<int, bool>> got;
    hook.start([&](const KeyEvent& e) {
        std::lock_guard g(m);
        got.emplace_back(e.vk, e.down);
    });
    // The stream ends: the hook stops by itself.
    for (int i = 0; i < 200 && hook.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(hook.running());
    std::lock_guard g(m);
    EXPECT_EQ(got, (std::vector<std::pair<int, bool>>{
                       {vk::LCONTROL, true}, {vk::LWIN, true}, {vk::LWIN, false}, {vk::LCONTROL, false}}));
    EXPECT_FALSE(hook.key_down(vk::LCONTROL));
}

TEST(EvdevHook, SaysPlainlyWhenThereIsNothingToRead) {
    EvdevKeyboardHook hook({"/nonexistent/event0"});
    EXPECT_FALSE(hook.available());
    EXPECT_FALSE(hook.why_not().empty());
    EXPECT_THROW(hook.start([](const KeyEvent&) {}), std::runtime_error);
}

TEST(UinputKeys, ThePasteKeysAsTheKernelReadsThem) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    {
        // The inner scope matters: the sender's destructor closes the write end, and without that
        // the read loop below would block forever waiting for the end of the data.
        UinputKeySender keys(p[1]);
        for (auto [vk, down] : std::vector<std::pair<int, bool>>{{vk::LCONTROL, true},
                                                                 {vk::LSHIFT, true},
                                                                 {VK_V, true},
                                                                 {VK_V, false},
                                                                 {vk::LSHIFT, false},
                                                                 {vk::LCONTROL, false}})
            keys.key(vk, down);
        // A key with no evdev code throws and writes nothing: the expected list below has no
        // record for it.
        EXPECT_THROW(keys.key(0xFF, true), std::runtime_error);
    }  // closes the pipe's end
    std::string bytes;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
    close(p[0]);
    std::vector<std::tuple<int, int, int>> got;
    for (std::size_t at = 0; at + sizeof(input_event) <= bytes.size(); at += sizeof(input_event)) {
        input_event ev;
        // Copied out because the byte buffer promises no alignment for input_event.
        std::memcpy(&ev, bytes.data() + at, sizeof ev);
        got.emplace_back(ev.type, ev.code, ev.value);
    }
    std::vector<std::tuple<int, int, int>> want;
    for (auto [code, value] : std::vector<std::pair<int, int>>{{KEY_LEFTCTRL, 1},
                                                               {KEY_LEFTSHIFT, 1},
                                                               {KEY_V, 1},
                                                               {KEY_V, 0},
                                                               {KEY_LEFTSHIFT, 0},
                                                               {KEY_LEFTCTRL, 0}}) {
        // Each change carries its own SYN_REPORT, so six changes give twelve records.
        want.emplace_back(EV_KEY, code, value);
        want.emplace_back(EV_SYN, SYN_REPORT, 0);
    }
    EXPECT_EQ(got, want);
    // And back: what a reader of the device would name them.
    EXPECT_EQ(vk_of_evdev(KEY_LEFTCTRL), vk::LCONTROL);
    EXPECT_EQ(vk_of_evdev(KEY_RIGHTALT), vk::RMENU);
    // The evdev codes of the function keys have gaps (F1 is 59, F13 is 183), while the virtual
    // keys simply count up from F1.
    EXPECT_EQ(vk_of_evdev(KEY_F13), vk::F1 + 12);
}

}  // namespace
