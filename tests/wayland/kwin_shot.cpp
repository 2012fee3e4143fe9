// A screenshot of kwin_wayland's whole workspace through its ScreenShot2 D-Bus service (kwin has no
// wlr-screencopy, so grim cannot take one), written as a binary PPM.
//   ambrel-test-kwinshot [--native] OUT.ppm   (--native: in the output's pixels, not logical ones)
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Asks the compositor over D-Bus for a picture, which comes as raw bytes through a pipe while the
// reply describes its layout. The program sends the write end along with the call, reads the other
// end until it closes, checks the byte count against the described size, and turns each row of
// four-byte pixels into RGB. This helper accepts a number typed as unsigned or signed and gives 0
// for a missing key, which the later checks on size and format turn into an error.
std::uint32_t result_u(GVariant* results, const char* key) {
    std::uint32_t v = 0;
    if (!g_variant_lookup(results, key, "u", &v)) {
        std::int32_t i = 0;
        if (g_variant_lookup(results, key, "i", &i)) v = static_cast<std::uint32_t>(i);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    bool native = argc == 3 && std::string(argv[1]) == "--native";
    if (argc != 2 && !native) {
        std::fprintf(stderr, "usage: ambrel-test-kwinshot [--native] OUT.ppm\n");
        return 2;
    }
    const char* out = argv[argc - 1];
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", err->message);
        return 1;
    }
    int fds[2];
    if (pipe(fds) != 0) return 1;
    GUnixFDList* out_fds = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes the write end
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(native));
    // The handle argument 0 is an index into out_fds, not a descriptor number. The call waits at
    // most 10 seconds.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
        "CaptureWorkspace", g_variant_new("(a{sv}h)", &options, 0), G_VARIANT_TYPE("(a{sv})"),
        G_DBUS_CALL_FLAGS_NONE, 10000, out_fds, nullptr, nullptr, &err);
    // Dropping the list closes this process's copy of the write end. While it stayed open, the
    // read loop below would never see the end of the data.
    g_object_unref(out_fds);
    if (!reply) {
        std::fprintf(stderr, "ScreenShot2 refused: %s\n", err->message);
        return 1;
    }
    GVariant* results = g_variant_get_child_value(reply, 0);
    std::uint32_t width = result_u(results, "width"), height = result_u(results, "height");
    std::uint32_t stride = result_u(results, "stride"), format = result_u(results, "format");
    std::vector<unsigned char> raw;
    unsigned char chunk[65536];
    for (;;) {
        ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // A read error also ends the loop; a picture cut short by it is caught by the size check
        // below.
        if (n <= 0) break;
        raw.insert(raw.end(), chunk, chunk + n);
    }
    close(fds[0]);
    // Rows may be padded, so the stride may exceed four bytes a pixel. A 1280x800 picture needs a
    // stride of at least 5120 and, at that stride, 4096000 bytes.
    if (width == 0 || height == 0 || stride < width * 4 || raw.size() < std::size_t{stride} * height) {
        std::fprintf(stderr, "unexpected picture: %ux%u stride %u, %zu bytes\n", width, height, stride,
                     raw.size());
        return 1;
    }
    // QImage's formats: 4-6 hold B,G,R,A in memory (little endian); 16-18 hold R,G,B,A.
    bool bgra = format >= 4 && format <= 6;
    if (!bgra && !(format >= 16 && format <= 18)) {
        std::fprintf(stderr, "unknown pixel format %u\n", format);
        return 1;
    }
    FILE* f = std::fopen(out, "wb");
    if (!f) return 1;
    std::fprintf(f, "P6\n%u %u\n255\n", width, height);
    std::vector<unsigned char> row(std::size_t{width} * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each row starts from the stride, which skips any padding after the last pixel.
        const unsigned char* p = raw.data() + std::size_t{y} * stride;
        for (std::uint32_t x = 0; x < width; ++x, p += 4) {
            // Red and blue swap places between the two layouts, and the fourth byte is dropped
            // because PPM has no alpha.
            row[x * 3] = bgra ? p[2] : p[0];
            row[x * 3 + 1] = p[1];
            row[x * 3 + 2] = bgra ? p[0] : p[2];
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
    std::printf("%ux%u format %u\n", width, height, format);
    return 0;
}
