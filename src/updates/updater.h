// Keeps the installed program current: a manifest at the downloads address names the newest
// version, its installer, the installer's SHA-256 and its release signature. A newer installer is
// fetched into the data folder, checked, and run silently when the person has stepped away, or at
// once from Settings > Restart. A development run never updates.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "updates/installers.h"

namespace ambrel {

inline constexpr double CHECK_EVERY = 1800;
inline constexpr double AWAY_SECS = 180;
inline constexpr double FIRST_CHECK = 30;
inline constexpr double MANIFEST_TIMEOUT = 15;
inline constexpr double DOWNLOAD_TIMEOUT = 120;
inline constexpr int MAX_REDIRECTS = 5;
// However large the manifest says the installer is, no download passes this.
inline constexpr std::uint64_t MAX_INSTALLER_BYTES = 512ull * 1024 * 1024;
inline constexpr std::size_t MAX_MANIFEST_BYTES = 64 * 1024;
// A download's overall deadline: this much time, plus its size at this slowest rate.
inline constexpr double DOWNLOAD_SLACK = 60;
inline constexpr double MIN_DOWNLOAD_RATE = 32 * 1024;  // bytes per second
// What was last handed to an installer, so the same update is never applied twice in a row.
inline constexpr const char* APPLIED_FILE = "update-applied.json";
inline const std::vector<std::string> INSTALLER_SWITCHES = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                            "/CLOSEAPPLICATIONS", "/FORCECLOSEAPPLICATIONS"};

inline constexpr const char* DEV_RUN_STATUS = "Updates apply to the installed app only.";
inline constexpr const char* PACKAGED_STATUS = "Updates come with the system's packages.";
inline constexpr const char* CHECKING_STATUS = "Checking for an update...";
inline constexpr const char* CHECK_FAILED = "Update check failed: ";
inline constexpr const char* FINGERPRINT_MISMATCH = "download did not match its fingerprint";
inline constexpr const char* NOT_SIGNED = "the download is not signed by Ambrel";
inline constexpr const char* VERSION_NOT_SIGNED = "the update's version is not signed by Ambrel";
inline constexpr const char* MANIFEST_TOO_LARGE = "the update manifest is too large";

// Seconds a download of `bytes` may take in all.
double download_deadline(std::uint64_t bytes);
// The host of a web address, lower-case, without user or port ("" when it has none).
std::string url_host(const std::string& url);

struct UpdateTimings {
    double first_wait = FIRST_CHECK;
    double check_every = CHECK_EVERY;
    double settle = 2;       // a quiet moment must still be quiet this much later
    double retry = 10;       // between tries to apply while busy
    double after_start = 1;  // the installer gets going before this process ends
};

struct UpdaterDeps {
    std::string version;     // this program's
    bool installed = false;  // false: a development run
    bool packaged = false;   // installed by the system's packages, which bring its updates
    std::function<std::string()> downloads = [] { return std::string(); };  // "" when none is set
    std::filesystem::path data_dir;
    std::string release_key;  // the release public key, hexadecimal
    std::string ext = INSTALLER_EXT;
    // The manifest's body (at most MAX_MANIFEST_BYTES); throws when no answer came or it is larger.
    std::function<std::string(const std::string& url)> fetch;
    // Streams the answer into `dest` (created anew); throws on failure or past `max_bytes`, and
    // gives up after download_deadline(max_bytes).
    std::function<void(const std::string& url, const std::filesystem::path& dest, std::uint64_t max_bytes)>
        download;
    // Starts the installer as a separate process that inherits nothing; throws when it cannot.
    std::function<void(const std::filesystem::path& installer, const std::vector<std::string>& switches)>
        start;
    std::function<void(int code)> exit_now;  // ends the process at once
    std::function<void(double secs)> sleep;
    UpdateTimings timings;
};

class Updater {
  public:
    explicit Updater(UpdaterDeps deps);
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // One look; a second caller waits for the first. The ready installer, or nothing.
    std::optional<std::filesystem::path> check();
    // False when no checked installer is ready (or its file is gone); else it starts it and ends
    // the process.
    bool apply_if_ready();
    // Settings > Restart: unless an installer is ready, one look first ("Checking for an update...",
    // `changed` told at each new status), then apply_if_ready(). False: restart the plain way.
    bool restart_with_update(const std::function<void()>& changed);
    // The updater's thread: `busy()` tells whether now is a bad moment to install.
    void loop(const std::function<bool()>& busy, const std::atomic<bool>& stop);
    // Deletes this program's installer files in the data folder other than `keep`.
    void tidy(const std::optional<std::filesystem::path>& keep = std::nullopt);

    std::string status() const;
    void set_status(const std::string& text);
    bool has_ready() const;
    bool installed() const { return d_.installed && !d_.packaged; }

    // What the manifest offers.
    struct Offer {
        std::string version, url, sha256, sig, release_sig;
    };

  private:
    std::filesystem::path checked(const Offer& offer, const std::string& base, std::uint64_t max_bytes);
    // Throws unless the file is the offered release: signed, its version signed with its digest
    // (or, from a manifest without that signature, named by the installer itself).
    void vouch(const std::filesystem::path& file, const Offer& offer) const;
    bool applied_before(const Offer& offer) const;
    void wait(double secs, const std::atomic<bool>& stop);

    UpdaterDeps d_;
    std::mutex checking_;
    mutable std::mutex lock_;
    std::string status_;
    std::optional<std::filesystem::path> ready_;
    Offer ready_offer_;
};

}  // namespace ambrel
