// The clipboard of a Wayland session through the data-control protocol (wlr-data-control), on a
// connection and a thread of its own: reads another program's selection in every format it
// offers within time and size limits, serves ours (non-blocking writes, any size), and notes
// when a program has taken the text we put there.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clipboard.h"
#include "platform/line_ends.h"
#include "platform/wayland/wl_connection.h"

struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;
struct wl_seat;

namespace ambrel::wayland {

inline constexpr double CALL_SECS = 10.0;
inline constexpr double READ_SECS = 1.0;
inline constexpr double SNAPSHOT_SECS = 0.5;
inline constexpr double SNAP_FORMAT_SECS = 0.25;
inline constexpr std::size_t SNAP_FORMAT_BYTES = 32u << 20;
inline constexpr std::size_t SNAP_TOTAL_BYTES = 64u << 20;

// The order a snapshot reads formats in: text first, so the words survive a slow owner.
std::vector<std::string> read_order(const std::vector<std::string>& mimes);
bool is_text_mime(const std::string& mime);

class WlClipboard final : public Clipboard {
  public:
    WlClipboard();
    ~WlClipboard() override;

    bool available() const override { return ok_; }
    std::optional<std::string> text() override;
    void put(const std::string& text, const std::optional<std::string>& html_fragment, bool private_mark,
             int tries = 10) override;
    ClipSnapshot snapshot() override;
    void restore(const ClipSnapshot& snap, bool private_mark) override;
    std::optional<bool> read_since_put() override { return read_.load(); }
    void on_read(std::function<void()> fn) override;
    void offer_selection_too() override;
    HandOver hand_over(double secs) override;
    bool serving() override { return serving_.load(); }
    // The data-control protocol in use: "ext_data_control_manager_v1" or "zwlr_data_control_manager_v1".
    const char* protocol() const {
        return ext_ ? "ext_data_control_manager_v1" : "zwlr_data_control_manager_v1";
    }

    // For the protocol's listeners (the clipboard's thread).
    struct Offer {
        std::string mime;
        std::string data;
        bool text = false;  // reading it counts as taking our words
    };
    void offered(zwlr_data_control_offer_v1* offer, const char* mime);
    void new_offer(zwlr_data_control_offer_v1* offer);
    void selection(zwlr_data_control_offer_v1* offer);
    void primary_selection(zwlr_data_control_offer_v1* offer);
    void send(zwlr_data_control_source_v1* source, const char* mime, int fd);
    void cancelled(zwlr_data_control_source_v1* source);
    void finished();

  private:
    zwlr_data_control_source_v1* new_source();  // in the protocol in use
    struct Outgoing {
        int fd = -1;
        std::string data;
        std::size_t offset = 0;
        double started = 0;
    };

    void call(const std::function<void()>& fn);
    void loop();
    void write_some();
    // The bytes of the selection's `mime`; none when it stopped answering within `secs` or
    // grew past `max_bytes`.
    std::optional<std::string> receive(const std::string& mime, double secs, std::size_t max_bytes);
    void own(std::vector<Offer> offers);
    std::optional<std::string> text_of(const std::vector<Offer>& offers) const;

    Connection conn_;
    bool ok_ = false;
    wl_seat* seat_ = nullptr;
    zwlr_data_control_manager_v1* manager_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;
    int wake_[2] = {-1, -1};

    std::mutex task_lock_;
    std::deque<std::function<void()>> tasks_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;

    // Only the clipboard's thread touches these.
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;  // mime types, in order
    zwlr_data_control_offer_v1* current_ = nullptr;   // the selection now (another program's or ours)
    zwlr_data_control_source_v1* source_ = nullptr;   // ours, while it is the selection
    zwlr_data_control_source_v1* primary_ = nullptr;  // ours as the primary selection too
    bool ext_ = false;                                // ext-data-control-v1 (else wlr-data-control)
    bool has_primary_ = false;                        // the protocol can set the primary selection
    std::vector<Offer> ours_;
    std::vector<Outgoing> outgoing_;

    std::atomic<bool> read_{false};
    std::atomic<bool> serving_{false};
    std::mutex read_lock_;
    std::function<void()> on_read_;
};

}  // namespace ambrel::wayland
