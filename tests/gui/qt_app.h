// One QApplication for a GUI test binary (offscreen platform in unit tests).
#pragma once

#include <QApplication>

namespace ambrel::test {

inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "ambrel-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);  // never destroyed: widgets may outlive main
    return *app;
}

}  // namespace ambrel::test
