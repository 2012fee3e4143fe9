/*
 * Creates a keyboard device in the kernel and sends key presses through it as input events. The
 * constructor must declare the keys before it creates the device; key then translates a virtual
 * key and writes the event with its closing report. An fd_ of -1 marks a sender that cannot be
 * used.
 */
#include "platform/wayland/uinput_keys.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/wayland/evdev_keys.h"

namespace ambrel::wayland {

namespace {

// A short write counts as failure, since part of an event is of no use.
bool emit(int fd, int type, int code, int value) {
    input_event ev{};
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ev.input_event_sec = ts.tv_sec;
    ev.input_event_usec = ts.tv_nsec / 1000;
    ev.type = static_cast<unsigned short>(type);
    ev.code = static_cast<unsigned short>(code);
    ev.value = value;
    return write(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
}

}  // namespace

UinputKeySender::UinputKeySender() {
    int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why_not_ = errno == ENOENT
                       ? "there is no /dev/uinput here"
                       : "/dev/uinput cannot be opened: the 'input' group (or a udev rule) gives access";
        return;
    }
    bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0;
    // Every key a virtual key can name, and no others.
    for (int vk = 1; ok && vk < 256; ++vk)
        if (int code = evdev_of_vk(vk)) ok = ioctl(fd, UI_SET_KEYBIT, code) == 0;
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x414d;  // "AM"
    setup.id.product = 0x0001;
    // Copies one byte less than the field holds; the zeroed struct supplies the closing zero.
    std::strncpy(setup.name, "Ambrel virtual keyboard", UINPUT_MAX_NAME_SIZE - 1);
    ok = ok && ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
    if (!ok) {
        why_not_ = "the uinput keyboard could not be made";
        close(fd);
        return;
    }
    fd_ = fd;
    // Set only for a device created here, so the destructor does not send UI_DEV_DESTROY to a
    // descriptor that was handed in.
    made_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(UINPUT_SETTLE_MS));
}

UinputKeySender::UinputKeySender(int fd) : fd_(fd) {}

UinputKeySender::~UinputKeySender() {
    if (fd_ < 0) return;
    if (made_) ioctl(fd_, UI_DEV_DESTROY);
    close(fd_);
}

void UinputKeySender::key(int vk, bool down) {
    // Keeps a key event and its report together when several threads send.
    std::lock_guard g(lock_);
    if (fd_ < 0) throw std::runtime_error("no uinput keyboard");
    int code = evdev_of_vk(vk);
    if (!code) throw std::runtime_error("no key for virtual key " + std::to_string(vk));
    // Readers act on the key only once SYN_REPORT closes the group.
    if (!emit(fd_, EV_KEY, code, down ? 1 : 0) || !emit(fd_, EV_SYN, SYN_REPORT, 0))
        throw std::runtime_error("the key could not be sent");
}

}  // namespace ambrel::wayland
