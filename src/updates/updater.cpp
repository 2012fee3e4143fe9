#include "updates/updater.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "core/files.h"
#include "core/health.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "updates/release_check.h"
#include "updates/version.h"

namespace ambrel {

namespace fs = std::filesystem;

namespace {

std::string text_of(const Json& m, const char* key) {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool web_address(const std::string& url) {
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

bool plain_http(const std::string& url) {
    std::string head = url.substr(0, 7);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    return head == "http://";
}

}  // namespace

double download_deadline(std::uint64_t bytes) {
    return DOWNLOAD_SLACK + static_cast<double>(bytes) / MIN_DOWNLOAD_RATE;
}

std::string url_host(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    std::string rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest[0] == '[') {
        rest = rest.substr(0, rest.find(']') + 1);
    } else if (auto colon = rest.find(':'); colon != std::string::npos) {
        rest = rest.substr(0, colon);
    }
    std::transform(rest.begin(), rest.end(), rest.begin(), [](unsigned char c) { return std::tolower(c); });
    return rest;
}

Updater::Updater(UpdaterDeps deps) : d_(std::move(deps)) {}

std::string Updater::status() const {
    std::lock_guard g(lock_);
    return status_;
}

void Updater::set_status(const std::string& text) {
    std::lock_guard g(lock_);
    status_ = text;
}

bool Updater::has_ready() const {
    std::lock_guard g(lock_);
    return ready_.has_value();
}

void Updater::tidy(const std::optional<fs::path>& keep) {
    for (auto& p : old_installers(d_.data_dir, keep, d_.ext)) {
        std::error_code ec;
        // One still held open is left for the next time.
        if (fs::remove(p, ec) && !ec) log("old installer deleted:", p.filename().string());
    }
}

void Updater::vouch(const fs::path& file, const Offer& o) const {
    if (!signed_by(file, o.sig, d_.release_key)) throw std::runtime_error(NOT_SIGNED);
    bool bound = !o.release_sig.empty();
    if (bound && !release_signed(o.version, o.sha256, o.release_sig, d_.release_key))
        throw std::runtime_error(VERSION_NOT_SIGNED);
    auto own = installer_version(file);
    if (own && *own != o.version)
        throw std::runtime_error("the installer is version " + *own + ", not the " + o.version + " offered");
    // A manifest of the older kind signs only the file: then the installer must name the version.
    if (!own && !bound) throw std::runtime_error(VERSION_NOT_SIGNED);
}

fs::path Updater::checked(const Offer& o, const std::string& base, std::uint64_t max_bytes) {
    std::error_code ec;
    fs::path target = d_.data_dir / installer_name(o.version, d_.ext);
    if (fs::is_regular_file(target, ec) && file_sha256(target) == o.sha256) {
        try {
            vouch(target, o);
        } catch (...) {
            fs::remove(target, ec);
            throw;
        }
        return target;
    }
    if (!web_address(o.url)) throw std::runtime_error("the manifest names no web address for the installer");
    // Nothing unencrypted from a stranger: plain http only from the downloads address's own host.
    if (plain_http(o.url) && url_host(o.url) != url_host(base))
        throw std::runtime_error("the installer's address is plain http on another server");
    set_status("Downloading version " + o.version + "...");
    fs::path part = target;
    part += PART_SUFFIX;
    try {
        fs::remove(part, ec);
        d_.download(o.url, part, max_bytes);
        if (file_sha256(part) != o.sha256) throw std::runtime_error(FINGERPRINT_MISMATCH);
        // A digest from the same server proves nothing about who made the file; the signature does.
        vouch(part, o);
        fs::rename(part, target);
    } catch (...) {
        fs::remove(part, ec);
        throw;
    }
    return target;
}

bool Updater::applied_before(const Offer& o) const {
    std::error_code ec;
    fs::path f = d_.data_dir / APPLIED_FILE;
    if (!fs::is_regular_file(f, ec) || fs::file_size(f, ec) > 4096) return false;
    std::ifstream in(f, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto j = try_read_json(text);
    return j && j->is_object() && text_of(*j, "version") == o.version && text_of(*j, "sha256") == o.sha256;
}

std::optional<fs::path> Updater::check() {
    std::lock_guard one(checking_);
    if (!d_.installed) {
        set_status(DEV_RUN_STATUS);
        return std::nullopt;
    }
    if (d_.packaged) {
        set_status(PACKAGED_STATUS);
        return std::nullopt;
    }
    std::string base = d_.downloads();
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) {
        set_status("");
        return std::nullopt;
    }
    try {
        std::string body = d_.fetch(base + "/latest.json");
        if (body.size() > MAX_MANIFEST_BYTES) throw std::runtime_error(MANIFEST_TOO_LARGE);
        Json m;
        try {
            m = read_json(body);
        } catch (const JsonError&) {
            throw std::runtime_error("the update manifest is not JSON");
        }
        if (!m.is_object()) throw std::runtime_error("the update manifest is not a JSON object");
        std::string version = text_of(m, "version");
        if (version.empty() || !version_newer(version, d_.version)) {
            {
                std::lock_guard g(lock_);
                ready_.reset();
                status_ = "Up to date (" + d_.version + ").";
            }
            note("updates", true, "up to date " + d_.version);
            tidy();
            return std::nullopt;
        }
        // The version becomes a file name: nothing but digits and dots may reach the path.
        if (!plain_version(version))
            throw std::runtime_error("the update manifest's version is not a version number");
        Offer offer{version, text_of(m, "url"), text_of(m, "sha256"), text_of(m, "sig"),
                    text_of(m, "release_sig")};
        if (applied_before(offer)) {
            // The installer ran and this is still the old version: running it again would only loop.
            {
                std::lock_guard g(lock_);
                ready_.reset();
            }
            throw std::runtime_error("version " + version + " was installed once and did not take");
        }
        // The manifest may lower the cap, never raise it.
        std::uint64_t max_bytes = MAX_INSTALLER_BYTES;
        if (auto s = m.find("size"); s != m.end() && s->is_number_unsigned() && s->get<std::uint64_t>() > 0) {
            if (s->get<std::uint64_t>() > MAX_INSTALLER_BYTES)
                throw std::runtime_error("the update is larger than 512 MB");
            max_bytes = s->get<std::uint64_t>();
        }
        fs::path path = checked(offer, base, max_bytes);
        {
            std::lock_guard g(lock_);
            ready_ = path;
            ready_offer_ = offer;
            status_ = "Version " + version +
                      " is ready. It installs when you press Restart, or on its own when idle.";
        }
        note("updates", true, version + " downloaded");
        log("update ready:", path.string());
        tidy(path);
        return path;
    } catch (const std::exception& e) {
        std::string text = e.what();
        set_status(CHECK_FAILED + cut(text, 80));
        note("updates", false, cut(text, 120));
        log("update check failed:", cut(text, 200));
        return std::nullopt;
    }
}

bool Updater::apply_if_ready() {
    std::optional<fs::path> path;
    Offer offer;
    {
        std::lock_guard g(lock_);
        path = ready_;
        offer = ready_offer_;
    }
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) return false;
    // Checked again just before it runs: the file has been lying in the data folder.
    bool repeat = false;
    try {
        if (file_sha256(*path) != offer.sha256) throw std::runtime_error(FINGERPRINT_MISMATCH);
        vouch(*path, offer);
        if ((repeat = applied_before(offer)))
            throw std::runtime_error("version " + offer.version + " was installed once and did not take");
    } catch (const std::exception& e) {
        std::string text = e.what();
        if (!repeat) fs::remove(*path, ec);
        {
            std::lock_guard g(lock_);
            ready_.reset();
        }
        set_status(CHECK_FAILED + cut(text, 80));
        note("updates", false, cut(text, 120));
        log("update check failed:", cut(text, 200));
        return false;
    }
    log("applying update:", path->string());
    fs::path applied = d_.data_dir / APPLIED_FILE;
    try {
        write_file_atomic(applied, Json{{"version", offer.version}, {"sha256", offer.sha256}}.dump() + "\n");
        make_private_file(applied);
    } catch (const std::exception& e) {
        log("update not started:", cut(describe_exception(e), 120));
        set_status(CHECK_FAILED + cut(e.what(), 80));
        return false;
    }
    try {
        d_.start(*path, INSTALLER_SWITCHES);
    } catch (const std::exception& e) {
        fs::remove(applied, ec);  // it never ran: a later try is not a repeat
        log("update not started:", cut(describe_exception(e), 120));
        set_status(CHECK_FAILED + cut(e.what(), 80));
        return false;
    }
    d_.sleep(d_.timings.after_start);
    d_.exit_now(0);
    return true;
}

bool Updater::restart_with_update(const std::function<void()>& changed) {
    if (installed() && !has_ready()) {
        set_status(CHECKING_STATUS);
        changed();
        check();
        changed();
    }
    return apply_if_ready();
}

void Updater::wait(double secs, const std::atomic<bool>& stop) {
    while (secs > 0 && !stop.load()) {
        double step = secs < 1 ? secs : 1;
        d_.sleep(step);
        secs -= step;
    }
}

void Updater::loop(const std::function<bool()>& busy, const std::atomic<bool>& stop) {
    wait(d_.timings.first_wait, stop);
    while (!stop.load()) {
        try {
            if (check()) {
                // No limit on how long: a busy day waits for its first quiet moment, however late.
                while (!stop.load()) {
                    if (!busy()) {
                        d_.sleep(d_.timings.settle);
                        if (!busy()) {
                            if (!apply_if_ready()) break;
                            return;
                        }
                    }
                    wait(d_.timings.retry, stop);
                }
            }
        } catch (const std::exception& e) {
            log("updater:", cut(describe_exception(e), 200));
        }
        wait(d_.timings.check_every, stop);
    }
}

}  // namespace ambrel
