// The updater against a fake downloads address: what each manifest leads to, the checks that keep
// a bad download from running, applying, the loop's patience and one check at a time.
#include "updates/updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <thread>

#include "core/json.h"
#include "support/tempdir.h"
#include "updates/release_check.h"
#include "updates/signing.h"

namespace ambrel {
namespace {

namespace fs = std::filesystem;

const std::string URL = "https://example.test/downloads";
const std::string READY_B =
    "Version 1.0.29 is ready. It installs when you press Restart, or on its own when idle.";

struct Fake {
    test::TempDir data;
    test::ReleaseKey key;
    std::string manifest;
    std::map<std::string, std::string> files;  // address -> body
    std::string fail_download;                 // thrown after half the body is written
    int fetches = 0;
    int downloads = 0;
    std::uint64_t cap = 0;  // the largest download allowed, as the last download was told
    std::vector<std::vector<std::string>> started;
    std::vector<int> exits;
    std::vector<double> sleeps;
    bool installed = true;
    bool packaged = false;
    bool no_address = false;

    UpdaterDeps deps() {
        UpdaterDeps d;
        d.version = "1.0.28";
        d.installed = installed;
        d.packaged = packaged;
        d.downloads = [this] { return no_address ? std::string() : URL + "/"; };
        d.data_dir = data.path();
        d.release_key = key.public_hex();
        d.ext = ".run";
        d.fetch = [this](const std::string& url) {
            ++fetches;
            EXPECT_EQ(url, URL + "/latest.json");
            return manifest;
        };
        d.download = [this](const std::string& url, const fs::path& dest, std::uint64_t max_bytes) {
            ++downloads;
            cap = max_bytes;
            EXPECT_EQ(dest.extension(), ".part");
            std::string body = files.at(url);
            if (!fail_download.empty()) {
                test::write_text(dest, body.substr(0, body.size() / 2));
                throw std::runtime_error(fail_download);
            }
            test::write_text(dest, body);
        };
        d.start = [this](const fs::path& p, const std::vector<std::string>& sw) {
            std::vector<std::string> line = {p.string()};
            line.insert(line.end(), sw.begin(), sw.end());
            started.push_back(line);
        };
        d.exit_now = [this](int code) { exits.push_back(code); };
        d.sleep = [this](double s) { sleeps.push_back(s); };
        return d;
    }

    // A release B: its installer served at an address and a manifest naming it, with the version
    // signed together with the digest (`signed_as`, when given, is the version that was signed).
    Json release(const std::string& body, const std::string& version = "1.0.29", std::string signed_as = "") {
        files[URL + "/releases/b.run"] = body;
        std::string digest = test::sha256_hex(body);
        return {
            {"version", version},
            {"url", URL + "/releases/b.run"},
            {"sha256", digest},
            {"sig", key.sign(body)},
            {"release_sig", key.sign_text(release_text(signed_as.empty() ? version : signed_as, digest))}};
    }
    // The same in the older form: the file signed, not its version.
    Json old_release(const std::string& body, const std::string& version = "1.0.29") {
        Json m = release(body, version);
        m.erase("release_sig");
        return m;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(data.path())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

const std::string B = "#!/bin/sh\n# ambrel-installer-version: 1.0.29\necho installer of 1.0.29\n";
// A release made before installers named their version.
const std::string UNNAMED = "#!/bin/sh\necho installer\n";
const std::string OLD_ONE = "#!/bin/sh\n# ambrel-installer-version: 1.0.1\necho installer of 1.0.1\n";

TEST(Updater, WhatEachManifestLeadsTo) {
    struct Case {
        std::string name;
        std::function<void(Fake&)> setup;
        std::string status;
        int downloads;
        bool ready;
        std::vector<std::string> files;  // the data folder afterwards
    };
    auto old_files = [](Fake& f) {
        test::write_text(f.data / "Ambrel-Setup-1.0.27.run", "old");
        test::write_text(f.data / "Ambrel-Setup-1.0.26.run.part", "old");
        test::write_text(f.data / "notes.txt", "mine");
    };
    std::vector<Case> cases = {
        {"up to date: old installers go, nothing else does",
         [&](Fake& f) {
             old_files(f);
             f.manifest = f.release(B, "1.0.28").dump();
         },
         "Up to date (1.0.28).",
         0,
         false,
         {"notes.txt"}},
        {"ready without a download",
         [&](Fake& f) {
             old_files(f);
             f.manifest = f.release(B).dump();
             test::write_text(f.data / "Ambrel-Setup-1.0.29.run", B);
         },
         READY_B,
         0,
         true,
         {"Ambrel-Setup-1.0.29.run", "notes.txt"}},
        {"a newer version is fetched",
         [&](Fake& f) {
             old_files(f);
             f.manifest = f.release(B).dump();
         },
         READY_B,
         1,
         true,
         {"Ambrel-Setup-1.0.29.run", "notes.txt"}},
        {"upper-case digest never matches",
         [&](Fake& f) {
             Json m = f.release(B);
             std::string d = m["sha256"];
             for (auto& c : d) c = static_cast<char>(std::toupper(c));
             m["sha256"] = d;
             f.manifest = m.dump();
         },
         "Update check failed: download did not match its fingerprint",
         1,
         false,
         {}},
        {"no version",
         [&](Fake& f) { f.manifest = R"({"url": "x", "sha256": "y"})"; },
         "Up to date (1.0.28).",
         0,
         false,
         {}},
        {"tampered: digest of the changed file, signature of the real one",
         [&](Fake& f) {
             Json m = f.release(B);
             std::string evil = B + "rm -rf ~\n";
             f.files[URL + "/releases/b.run"] = evil;
             m["sha256"] = test::sha256_hex(evil);
             f.manifest = m.dump();
         },
         "Update check failed: the download is not signed by Ambrel",
         1,
         false,
         {}},
        {"no signature",
         [&](Fake& f) {
             Json m = f.release(B);
             m.erase("sig");
             f.manifest = m.dump();
         },
         "Update check failed: the download is not signed by Ambrel",
         1,
         false,
         {}},
        {"a file already there but not signed is deleted",
         [&](Fake& f) {
             Json m = f.release(B);
             m["sig"] = f.key.sign("something else");
             f.manifest = m.dump();
             test::write_text(f.data / "Ambrel-Setup-1.0.29.run", B);
         },
         "Update check failed: the download is not signed by Ambrel",
         0,
         false,
         {}},
        {"not JSON",
         [&](Fake& f) { f.manifest = "<html>502 Bad Gateway</html>"; },
         "Update check failed: the update manifest is not JSON",
         0,
         false,
         {}},
        {"a version that is not a plain number never becomes a path",
         [&](Fake& f) { f.manifest = f.release(B, "2.0/../../../evil").dump(); },
         "Update check failed: the update manifest's version is not a version number",
         0,
         false,
         {}},
        {"the download breaks off: the part file goes",
         [&](Fake& f) {
             f.manifest = f.release(B).dump();
             f.fail_download = "cannot write Ambrel-Setup-1.0.29.run.part: No space left on device";
         },
         "Update check failed: cannot write Ambrel-Setup-1.0.29.run.part: No space left on device",
         1,
         false,
         {}},
        {"rollback: a signed 1.0.1 offered as 1.0.99, its own version signature kept",
         [&](Fake& f) { f.manifest = f.release(OLD_ONE, "1.0.99", "1.0.1").dump(); },
         "Update check failed: the update's version is not signed by Ambrel",
         1,
         false,
         {}},
        {"rollback in the older manifest form: the installer names another version",
         [&](Fake& f) { f.manifest = f.old_release(OLD_ONE, "1.0.99").dump(); },
         "Update check failed: the installer is version 1.0.1, not the 1.0.99 offered",
         1,
         false,
         {}},
        {"older manifest form, an installer that names no version",
         [&](Fake& f) { f.manifest = f.old_release(UNNAMED).dump(); },
         "Update check failed: the update's version is not signed by Ambrel",
         1,
         false,
         {}},
        {"older manifest form, an installer that names the version offered",
         [&](Fake& f) { f.manifest = f.old_release(B).dump(); },
         READY_B,
         1,
         true,
         {"Ambrel-Setup-1.0.29.run"}},
        {"an installer already there that names another version is deleted",
         [&](Fake& f) {
             f.manifest = f.old_release(OLD_ONE, "1.0.29").dump();
             test::write_text(f.data / "Ambrel-Setup-1.0.29.run", OLD_ONE);
         },
         "Update check failed: the installer is version 1.0.1, not the 1.0.29 offered",
         0,
         false,
         {}},
        {"a size beyond the cap is refused, not obeyed",
         [&](Fake& f) {
             Json m = f.release(B);
             m["size"] = 1000000000000ull;
             f.manifest = m.dump();
         },
         "Update check failed: the update is larger than 512 MB",
         0,
         false,
         {}},
        {"plain http from another server is refused before connecting",
         [&](Fake& f) {
             Json m = f.release(B);
             m["url"] = "http://elsewhere.example/b.run";
             f.manifest = m.dump();
         },
         "Update check failed: the installer's address is plain http on another server",
         0,
         false,
         {}},
        {"a manifest past its cap",
         [&](Fake& f) { f.manifest = R"({"version": "1.0.29", "pad": ")" + std::string(70000, 'x') + "\"}"; },
         "Update check failed: the update manifest is too large",
         0,
         false,
         {}},
        {"development run",
         [&](Fake& f) {
             f.installed = false;
             f.manifest = f.release(B).dump();
         },
         "Updates apply to the installed app only.",
         0,
         false,
         {}},
        {"installed, but no downloads address",
         [&](Fake& f) {
             f.no_address = true;
             f.manifest = f.release(B).dump();
         },
         "",
         0,
         false,
         {}},
        {"installed by the system's packages",
         [&](Fake& f) {
             f.packaged = true;
             f.manifest = f.release(B).dump();
         },
         "Updates come with the system's packages.",
         0,
         false,
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fake f;
        c.setup(f);
        Updater u(f.deps());
        auto ready = u.check();
        EXPECT_EQ(u.status(), c.status);
        EXPECT_EQ(f.downloads, c.downloads);
        EXPECT_EQ(ready.has_value(), c.ready);
        EXPECT_EQ(f.names(), c.files);
        if (!f.installed || f.packaged || f.no_address) {
            EXPECT_EQ(f.fetches, 0) << "nothing is fetched";
        }
        EXPECT_TRUE(f.started.empty());
    }
}

TEST(Updater, TheDownloadCapIsTheSmallerOfTheManifestsSizeAndTheLimit) {
    for (auto [size, cap] : {std::pair<Json, std::uint64_t>{Json(), MAX_INSTALLER_BYTES},
                             {Json(1000), 1000},
                             {Json("1000000000000"), MAX_INSTALLER_BYTES}}) {
        SCOPED_TRACE(size.dump());
        Fake f;
        Json m = f.release(B);
        if (!size.is_null()) m["size"] = size;
        f.manifest = m.dump();
        Updater u(f.deps());
        u.check();
        EXPECT_EQ(f.cap, cap);
    }
    // The deadline grows with the size: 512 MB at the slowest rate allowed, plus the slack.
    EXPECT_DOUBLE_EQ(download_deadline(0), DOWNLOAD_SLACK);
    EXPECT_DOUBLE_EQ(download_deadline(MAX_INSTALLER_BYTES), DOWNLOAD_SLACK + 16384);
    EXPECT_EQ(url_host("HTTP://User@Downloads.Example:8080/x?y"), "downloads.example");
    EXPECT_EQ(url_host("https://[::1]:9/x"), "[::1]");
}

TEST(Updater, TheSameUpdateIsNeverAppliedTwiceInARow) {
    Fake f;
    f.manifest = f.release(B).dump();
    {
        Updater u(f.deps());
        ASSERT_TRUE(u.check());
        ASSERT_TRUE(u.apply_if_ready());
    }
    // The installer ran, yet this is still 1.0.28: the next start must not run it again.
    Updater again(f.deps());
    EXPECT_FALSE(again.check());
    EXPECT_EQ(again.status(), "Update check failed: version 1.0.29 was installed once and did not take");
    EXPECT_FALSE(again.apply_if_ready());
    EXPECT_EQ(f.started.size(), 1u);
    // Another build of it is another update.
    std::string rebuilt = B + "# rebuilt\n";
    f.manifest = f.release(rebuilt).dump();
    ASSERT_TRUE(again.check());
    EXPECT_TRUE(again.apply_if_ready());
    EXPECT_EQ(f.started.size(), 2u);
}

TEST(Updater, AppliesTheCheckedInstallerAndEnds) {
    Fake f;
    f.manifest = f.release(B).dump();
    Updater u(f.deps());
    EXPECT_FALSE(u.apply_if_ready()) << "nothing ready yet";
    ASSERT_TRUE(u.check());
    ASSERT_TRUE(u.apply_if_ready());
    ASSERT_EQ(f.started.size(), 1u);
    EXPECT_EQ(f.started[0], (std::vector<std::string>{(f.data / "Ambrel-Setup-1.0.29.run").string(),
                                                      "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                      "/CLOSEAPPLICATIONS", "/FORCECLOSEAPPLICATIONS"}));
    EXPECT_EQ(f.exits, std::vector<int>{0});

    // Changed while it waited: checked again before it runs, so it never does.
    test::write_text(f.data / "Ambrel-Setup-1.0.29.run", B + "# extra\n");
    EXPECT_FALSE(u.apply_if_ready());
    EXPECT_EQ(f.started.size(), 1u);
    EXPECT_FALSE(fs::exists(f.data / "Ambrel-Setup-1.0.29.run"));

    // Gone meanwhile: nothing to apply.
    Fake g;
    g.manifest = g.release(B).dump();
    Updater v(g.deps());
    ASSERT_TRUE(v.check());
    fs::remove(g.data / "Ambrel-Setup-1.0.29.run");
    EXPECT_FALSE(v.apply_if_ready());
}

TEST(Updater, RestartLooksFirstSoOnePressIsEnough) {
    struct Case {
        const char* name;
        bool installed;
        bool offer;        // the manifest offers B
        bool ready_first;  // B was already fetched by the loop
        std::vector<std::string> seen;
        bool applied;
        int fetches;
    } cases[] = {
        {"a new version is looked for, then installed",
         true,
         true,
         false,
         {CHECKING_STATUS, READY_B},
         true,
         1},
        {"one already fetched is installed at once", true, true, true, {}, true, 1},
        {"nothing new: the plain restart",
         true,
         false,
         false,
         {CHECKING_STATUS, "Up to date (1.0.28)."},
         false,
         1},
        {"a development run never looks", false, true, false, {}, false, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fake f;
        f.installed = c.installed;
        f.manifest = f.release(B, c.offer ? "1.0.29" : "1.0.28").dump();
        Updater u(f.deps());
        if (c.ready_first) {
            ASSERT_TRUE(u.check());
        }
        std::vector<std::string> seen;
        EXPECT_EQ(u.restart_with_update([&] { seen.push_back(u.status()); }), c.applied);
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(f.started.size(), c.applied ? 1u : 0u);
        EXPECT_EQ(f.fetches, c.fetches);
    }
}

TEST(Updater, LoopWaitsForAQuietMomentHoweverLate) {
    Fake f;
    f.manifest = f.release(B).dump();
    UpdaterDeps d = f.deps();
    d.timings.first_wait = 2;
    Updater u(d);
    // Busy for a while, then quiet once but busy again 2 s later, then quiet for good.
    std::vector<bool> answers = {true, true, true, false, true, true, false, false};
    std::size_t asked = 0;
    std::atomic<bool> stop{false};
    u.loop([&] { return asked < answers.size() ? answers[asked++] : false; }, stop);
    EXPECT_EQ(asked, 8u);
    ASSERT_EQ(f.started.size(), 1u);
    EXPECT_EQ(f.exits, std::vector<int>{0});
    EXPECT_EQ(f.fetches, 1);
    double waited = 0;
    for (double s : f.sleeps) waited += s;
    // 2 s first, five waits of 10 s between tries, two 2 s settles, 1 s for the installer.
    EXPECT_DOUBLE_EQ(waited, 2 + 5 * 10 + 2 * 2 + 1);
}

TEST(Updater, OneCheckAtATime) {
    Fake f;
    f.manifest = f.release(B, "1.0.28").dump();
    UpdaterDeps d = f.deps();
    std::mutex m;
    std::condition_variable cv;
    int inside = 0, most = 0, entered = 0;
    bool release = false;
    d.fetch = [&](const std::string&) {
        std::unique_lock l(m);
        ++entered;
        most = std::max(most, ++inside);
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(5), [&] { return release; });
        --inside;
        return f.manifest;
    };
    Updater u(d);
    std::thread a([&] { u.check(); });
    {
        std::unique_lock l(m);
        cv.wait_for(l, std::chrono::seconds(5), [&] { return entered == 1; });
    }
    std::thread b([&] { u.check(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard l(m);
        EXPECT_EQ(entered, 1) << "the second check waits for the first";
        release = true;
    }
    cv.notify_all();
    a.join();
    b.join();
    EXPECT_EQ(entered, 2);
    EXPECT_EQ(most, 1);
}

}  // namespace
}  // namespace ambrel
