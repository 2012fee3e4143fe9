// The tray icon: the drawn image, the tooltip with the talk keys, and the menu.
#pragma once

#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ambrel {

struct TrayActions {
    std::function<void()> open;             // "Open Ambrel", also a click on the icon
    std::function<void()> show_bar;         // "Show the bar"
    std::function<void()> reset_bar;        // "Move bar to bottom center"
    std::function<void()> quit;             // "Quit"
    std::function<std::string()> keys;      // the talk keys' label
    // The meetings' own items, after "Open Ambrel" (none without meeting notes): label and action.
    std::vector<std::pair<std::string, std::function<void()>>> meetings = {};
};

std::string tray_tooltip(const std::string& keys);

class Tray {
public:
    explicit Tray(TrayActions actions);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    bool shown() const;
    void set_tooltip();
    void hide();
    QMenu& menu() { return *menu_; }

private:
    TrayActions actions_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace ambrel
