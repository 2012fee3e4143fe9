/*
 * Checks the clipboard's text handling without a Wayland server: line ends converted both ways,
 * and the order in which offered types are read.
 */
#include <gtest/gtest.h>

#include "platform/wayland/wl_clipboard.h"

using namespace ambrel::wayland;
using ambrel::crlf_to_lf;
using ambrel::lf_to_crlf;

namespace {

TEST(WaylandClipText, LineEndsBothWays) {
    // (Wayland's, the program's): a lone "\r" stays as it is either way.
    const std::pair<const char*, const char*> cases[] = {
        {"a\nb", "a\r\nb"}, {"\n\n", "\r\n\r\n"}, {"a\rb", "a\rb"}, {"", ""}};
    for (auto& [lf, crlf] : cases) {
        EXPECT_EQ(lf_to_crlf(lf), crlf) << lf;
        EXPECT_EQ(crlf_to_lf(crlf), lf) << lf;
    }
    // A "\n" that already follows "\r" gets no second one.
    EXPECT_EQ(lf_to_crlf("a\r\nb"), "a\r\nb");  // already the program's
}

TEST(WaylandClipText, TextIsReadFirstAndTheRestKeepsItsOrder) {
    std::vector<std::string> offered = {"image/png", "text/html", "application/x-custom",
                                        "text/plain;charset=utf-8", "UTF8_STRING"};
    // The three text types move ahead in the order they were offered; the image and the custom
    // type follow, also in theirs.
    std::vector<std::string> want = {"text/html", "text/plain;charset=utf-8", "UTF8_STRING", "image/png",
                                     "application/x-custom"};
    EXPECT_EQ(read_order(offered), want);
}

}  // namespace
