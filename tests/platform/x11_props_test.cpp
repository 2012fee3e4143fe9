#include <X11/Xatom.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/x11/xdisplay.h"
#include "platform/x11/xprops.h"

using namespace ambrel;

TEST(X11Props, ReadsWhatWasSetAndNothingOfAnotherKind) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the headless desktop)";
    x11::Connection x;
    ASSERT_TRUE(x.ok());
    Display* dpy = x.get();
    Window w = XCreateSimpleWindow(dpy, x.root(), 0, 0, 10, 10, 0, 0, 0);
    Atom longs = x.atom("AMBREL_TEST_LONGS"), text = x.atom("AMBREL_TEST_TEXT"), utf8 = x.atom("UTF8_STRING");
    long items[] = {7, 42, 65536, 3};
    XChangeProperty(dpy, w, longs, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(items),
                    4);
    const std::string set("Tit\xC3\xA9l\0e", 8);  // bytes as they are, an inner NUL kept
    XChangeProperty(dpy, w, text, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(set.data()), static_cast<int>(set.size()));
    XSync(dpy, False);

    EXPECT_EQ(x11::long_prop(dpy, w, longs, XA_CARDINAL, 16), (std::vector<long>{7, 42, 65536, 3}));
    EXPECT_EQ(x11::long_prop(dpy, w, longs, XA_CARDINAL, 2), (std::vector<long>{7, 42}));  // capped
    EXPECT_EQ(x11::text_prop(dpy, w, text, utf8, 4096), set);
    EXPECT_EQ(x11::text_prop(dpy, w, text, utf8, 1), set.substr(0, 4));  // one unit is four bytes
    EXPECT_EQ(x11::text_prop(dpy, w, text, AnyPropertyType, 4096), set);

    // Another type, another format, or no property at all: nothing.
    EXPECT_TRUE(x11::long_prop(dpy, w, longs, XA_WINDOW, 16).empty());
    EXPECT_TRUE(x11::long_prop(dpy, w, text, AnyPropertyType, 16).empty());
    EXPECT_TRUE(x11::text_prop(dpy, w, longs, AnyPropertyType, 16).empty());
    EXPECT_TRUE(x11::text_prop(dpy, w, x.atom("AMBREL_TEST_UNSET"), utf8, 16).empty());
    XDestroyWindow(dpy, w);
    XSync(dpy, False);
    EXPECT_EQ(x11::take_error(), 0);
    // A window that is gone is no failure of the caller's, only an empty answer.
    EXPECT_TRUE(x11::long_prop(dpy, w, longs, XA_CARDINAL, 16).empty());
    x11::take_error();
}
