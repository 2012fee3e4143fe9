// The floating bar: a small always-on-top window that shows the dictation's state and never takes the focus.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bar/barplace.h"
#include "bar/look.h"
#include "bar/paint.h"
#include "bar/pointer.h"

namespace ambrel {

class Settings;
class BarMenu;

// What the bar reads of the dictation (published for lock-free reads) and what it calls.
struct BarDictation {
    std::function<std::pair<std::string, std::string>()> shown;  // (state, notice text)
    std::function<bool()> hands_free;
    std::function<void()> toggle;
};

// Monitor facts; each has a default built on the GUI toolkit's screens and cursor.
struct BarDesktop {
    std::function<BarPoint()> cursor;                // the mouse on the desktop
    std::function<Area(int x, int y)> work_area_at;  // the work area of the monitor at (or nearest) a point
    std::function<bool(int x, int y)> on_a_monitor;  // whether a point lies on any monitor
    std::function<bool()> buried;                    // a normal window is in front of the bar
    std::function<bool()> raise_topmost;             // put it back on top; true when that worked
    std::function<double()> now;                     // wall clock, seconds
    // Whether a compositor blends translucent windows. Without one, the bar is drawn without its shadow
    // and with hard edges, since the desktop would show every translucent pixel as black. Default: true.
    std::function<bool()> compositing;
    // The program's own window while it is the active one, or nothing. The idle handle is not drawn
    // over it (it would sit on the window's own controls); every other look still is. Default: nothing.
    std::function<std::optional<Area>()> avoid;
};

struct BarCallbacks {
    std::function<void(const std::string& page)> show_window;
    std::function<void(const std::string& name)> pick_mic;  // "" for the system default
    std::function<std::vector<std::pair<int, std::string>>()> list_mics;
    std::function<void()> paste_last;
};

// Where the bar is shown when not as its own window: a surface the desktop keeps above every window.
// The bar hands over each picture (with the part of it that takes the mouse, in its own pixels),
// where it stands, and whether it shows; `pointer` gives the mouse while the surface knows it.
struct BarOutput {
    std::function<void(const QImage& picture, const QRegion& input)> picture;
    std::function<void(Spot at)> place;
    std::function<void(bool shown)> shown;
    std::function<std::optional<BarPoint>()> pointer;
    std::function<double()> pixel_ratio;  // the pictures' scale there, in place of the toolkit's screen's
};

struct BarDeps {
    BarDictation dictation;
    std::function<double()> level;  // the microphone's level for the bars
    Settings* settings = nullptr;   // "offset", "mic", "hotkey"; required
    std::function<void()> save_settings;
    BarCallbacks callbacks;
    BarDesktop desktop;
    bool start_timers = true;  // false in tests that step the bar by hand
};

class Bar : public QWidget {
  public:
    explicit Bar(BarDeps deps);
    ~Bar() override;

    void refresh();
    void follow_mouse();
    void show_now();
    void reset_position();
    void hide_for(double seconds);
    void unhide();

    // One step of the tick; the tick timer calls it.
    void step();
    // One pass of the screen watch and of the on-top check; their timers call them.
    void screen_watch();
    void on_top_check();
    void follow_compositor();

    Spot pos() const { return pos_; }
    const QImage& picture() const { return shown_; }
    bool hidden() const { return hidden_until_ != 0; }
    bool menu_open() const;
    BarMenu* menu() const;
    void open_menu_at(BarPoint mouse);

    // Shown through `out` from now on in place of its window; an empty one gives the window back.
    void set_output(BarOutput out);
    bool on_surface() const { return bool(out_.picture); }
    // The mouse on the bar as its window gets it: `in` inside the bar, `at` on the desktop.
    void pointer_press(BarPoint in, BarPoint at, Qt::MouseButton button);
    void pointer_move(BarPoint at);
    void pointer_release(BarPoint at, Qt::MouseButton button);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    std::string state() const;
    std::string notice() const;
    std::string keys() const;
    QImage render(const Look& look, bool hands_free);
    static std::string shadow_key(const Look& look);
    void push(const QImage& picture);
    void show_picture(const QImage& picture, const QRegion& mask);
    BarPoint mouse() const;
    void show_bar();
    void hide_bar();
    void place_on_mouse_monitor();
    void move_to(Spot s);
    void save_offset();
    void end_drag();
    void schedule_tick();
    bool busy() const;
    bool tucked_now() const;
    void open_main_menu(BarPoint at);
    void open_mic_menu(BarPoint at);
    void place_menu(BarPoint at);

    BarDeps d_;
    BarOutput out_;
    QRegion mask_;  // the part of the picture that takes the mouse
    BarFonts fonts_;
    bool soft_ = true;  // soft edges and a shadow (a compositor blends them)
    double dpr_ = 1.0;  // the screen's device pixel ratio the pictures are drawn for
    Spot pos_;
    bool expanded_ = false;
    bool hover_mic_ = false;
    bool mouse_far_ = false;  // the mouse was far from the bar at the last step
    bool tucked_ = false;     // idle over the program's own window at the last step
    double hidden_until_ = 0;
    std::vector<double> raw_levels_, levels_;
    long frame_ = 0;
    std::optional<DragRecord> drag_;
    QPointer<BarMenu> menu_;
    std::map<std::string, QImage> shadows_, pictures_;
    std::optional<std::string> cur_key_;  // nothing: the next refresh draws in full
    QImage cur_;                          // the picture last chosen
    QImage shown_;                        // what the window paints (a crossfade's blend while it runs)
    struct Fade {
        QImage from, to;
        int frame = 0;
    };
    std::optional<Fade> fade_;
    double on_top_logged_ = -1;
    int on_top_events_ = 0, on_top_failures_ = 0;
    double on_top_error_logged_ = -1;
    unsigned hide_gen_ = 0;
};

// Items of the bar's menus, for the menu widget and for tests.
struct MenuItem {
    std::string label;
    std::function<void()> run;
};

// The right-click menu: a dark borderless list of flat buttons.
class BarMenu : public QWidget {
  public:
    BarMenu();
    void set_items(const std::vector<MenuItem>& items);
    // Placed within the work area at the click, as far as it fits.
    void place(BarPoint at, const Area& area);
    std::vector<std::string> labels() const;
    // Runs an item as a click would: the menu closes first.
    void choose(std::size_t index);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::vector<MenuItem> items_;
};

std::vector<std::string> mic_menu_labels(const std::string& chosen,
                                         const std::vector<std::pair<int, std::string>>& mics);

}  // namespace ambrel
