#include <gtest/gtest.h>

#include <thread>

#include "core/files.h"
#include "core/json_read.h"
#include "core/settings.h"
#include "support/log_lines.h"
#include "support/tempdir.h"

using namespace ambrel;
using ambrel::test::read_text;
using ambrel::test::TempDir;
using ambrel::test::write_text;
using ambrel::test::Lines;

TEST(Settings, UnreadableFilesGiveDefaultsAndAreKeptAside) {
    for (std::string bad : {"[1, 2, 3]", "{\"hotkey\": [\"f8\"", "", "\"text\"", "\xff\xfe{}"}) {
        TempDir dir;
        write_text(dir / "settings.json", bad);
        Settings s(dir / "settings.json");
        s.load();
        EXPECT_EQ(s.get("hotkey"), Json::array({"ctrl", "win"})) << bad;
        EXPECT_EQ(read_text(dir / "settings.json.bad"), bad);
        s.save();
        EXPECT_EQ(read_text(dir / "settings.json.bad"), bad) << "the save must not touch the kept copy";
    }
}

TEST(Settings, KeepsDeviceKeysInDefaultOrderAndUnknownKeysForTheVersionThatWroteThem) {
    TempDir dir;
    write_text(dir / "settings.json",
               R"({"colour": "red", "server": "http://x", "mic": "USB Mic", "dictionary": ["A"]})");
    Settings s(dir / "settings.json");
    s.load();
    EXPECT_TRUE(s.get("colour").is_null()) << "not a setting of this version";
    EXPECT_EQ(s.get_string("mic"), "USB Mic");
    EXPECT_EQ(s.get_string("server"), "http://x");
    EXPECT_TRUE(s.file_content().contains("dictionary")) << "the migration still sees the whole file";
    s.save();
    Json written = Json::parse(read_text(dir / "settings.json"));
    EXPECT_EQ(written["colour"], "red");
    EXPECT_FALSE(written.contains("dictionary")) << "account keys move to the account";
    std::vector<std::string> keys;
    for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> expected;
    for (auto& [k, v] : DEFAULTS()) expected.push_back(k);
    expected.push_back("server");
    expected.push_back("colour");
    EXPECT_EQ(keys, expected);
}

TEST(Settings, SaveFormatIsTwoSpacesAndAsciiEscapes) {
    TempDir dir;
    Settings s(dir / "settings.json");
    s.set("mic", "Mikrofon (Zoë)");
    s.save();
    std::string text = read_text(dir / "settings.json");
    EXPECT_NE(text.find("\n  \"hotkey\": [\n    \"ctrl\""), std::string::npos) << text;
    EXPECT_NE(text.find("Zo\\u00eb"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST(Settings, ModelMigrationRewritesTheFileOnce) {
    TempDir dir;
    write_text(dir / "settings.json", R"({"model": "base.en"})");
    Settings s(dir / "settings.json");
    s.load();
    EXPECT_TRUE(s.migrate_model());
    EXPECT_EQ(s.get_string("model"), "small.en");
    EXPECT_EQ(s.get("model_v2"), true);
    Json written = Json::parse(read_text(dir / "settings.json"));
    EXPECT_EQ(written["model"], "small.en");
    EXPECT_EQ(written["model_v2"], true);

    // Chosen again after the migration: kept.
    s.set("model", "base.en");
    EXPECT_FALSE(s.migrate_model());
    EXPECT_EQ(s.get_string("model"), "base.en");
}

TEST(Settings, FailedSaveRaisesAndLeavesTheOldFile) {
    TempDir dir;
    write_text(dir / "settings.json", R"({"mic": "old"})");
    std::filesystem::create_directory(dir / "settings.json.tmp");  // the temporary name cannot be written
    Settings s(dir / "settings.json");
    s.load();
    s.set("mic", "new");
    EXPECT_THROW(s.save(), std::runtime_error);
    EXPECT_EQ(read_text(dir / "settings.json"), R"({"mic": "old"})");
}

TEST(Settings, ConcurrentWritersNeverTearTheFile) {
    TempDir dir;
    Settings s(dir / "settings.json");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                s.set("paste_boxes", Json::array({t, i}));
                s.save();
            }
        });
    for (auto& th : threads) th.join();
    Json written = Json::parse(read_text(dir / "settings.json"));
    EXPECT_TRUE(written.is_object());
    EXPECT_EQ(written["paste_boxes"].size(), 2u);
}

// Damaged files: each is refused as a clear error, kept aside once per distinct damage, and never
// crashes the reader.
TEST(Settings, DamagedFilesAreKeptAsNumberedCopiesOnce) {
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    EXPECT_GT(json_depth(deep), JSON_MAX_DEPTH);
    EXPECT_THROW(read_json(deep), JsonError);
    EXPECT_EQ(json_depth(R"({"a": "[[[[[[", "b": [[1]]})"), 3) << "brackets inside texts do not count";

    TempDir dir;
    Lines lines;
    const std::string first = R"({"mic": )" + deep + "}";
    const std::string second = "{\"mic\": \"cut off";
    write_text(dir / "settings.json", first);
    Settings s(dir / "settings.json");
    s.load();  // no stack overflow: refused before parsing
    EXPECT_EQ(s.get_string("mic"), "");
    EXPECT_TRUE(lines.has("settings.json unreadable (nested deeper than 64 levels)"));
    s.load();  // the same damage seen at the next start is not copied again
    write_text(dir / "settings.json", second);
    s.load();
    EXPECT_EQ(read_text(dir / "settings.json.bad"), first);
    EXPECT_EQ(read_text(dir / "settings.json.bad.2"), second);
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.bad.3"));
}

TEST(Settings, FilesArePrivateAndAFailedWriteLeavesNoTmp) {
    TempDir dir;
    Settings s(dir / "data" / "settings.json");
    ASSERT_TRUE(make_private_dir(dir / "data"));
    s.save();
    namespace fs = std::filesystem;
#ifndef _WIN32  // Windows has no mode bits: the profile's access list keeps the data folder private
    EXPECT_EQ(fs::status(dir / "data").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir / "data" / "settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    // A full disk (/dev/full takes the open and refuses every byte): the save fails, loudly.
    if (fs::exists("/dev/full")) {
        fs::create_symlink("/dev/full", dir / "data" / "settings.json.tmp");
        EXPECT_THROW(s.save(), std::runtime_error);
        fs::remove(dir / "data" / "settings.json.tmp");
    }
    // A .tmp left by an earlier cut-off write is gone at the next load.
    write_text(dir / "data" / "settings.json.tmp", "");
    s.load();
    EXPECT_FALSE(fs::exists(dir / "data" / "settings.json.tmp"));
}

#ifndef _WIN32  // Windows has no mode bits: the profile's access list keeps the data folder private
// What an older version left open in the data folder is made private at start: every folder 0700,
// every file 0600, however deep; a link is not followed to what it points at.
TEST(Settings, TheDataFolderIsMadePrivateAtStart) {
    namespace fs = std::filesystem;
    TempDir dir;
    fs::path data = dir / "data";
    struct Case {
        const char* path;
        bool folder;
        fs::perms before;
    } cases[] = {
        {"", true, fs::perms(0755)},
        {"recordings", true, fs::perms(0755)},
        {"recordings/20270101-000000.wav", false, fs::perms(0644)},
        {"ostrel.err", false, fs::perms(0644)},
        {"Ambrel-Setup-1.0.29.run.part", false, fs::perms(0664)},
        {"accounts/5/history.jsonl", false, fs::perms(0666)},
        {"accounts/5", true, fs::perms(0777)},
        {"accounts", true, fs::perms(0711)},
        {"model.bin", false, fs::perms(0755)},
    };
    for (auto& c : cases) {
        fs::path p = data / c.path;
        if (c.folder)
            fs::create_directories(p);
        else {
            fs::create_directories(p.parent_path());
            write_text(p, "x");
        }
    }
    for (auto& c : cases) fs::permissions(data / c.path, c.before, fs::perm_options::replace);
    write_text(dir / "outside.txt", "not ours");
    fs::permissions(dir / "outside.txt", fs::perms(0644), fs::perm_options::replace);
    fs::create_symlink(dir / "outside.txt", data / "link");

    make_private_tree(data);  // what the start does with the data folder
    for (auto& k : cases)
        EXPECT_EQ(fs::status(data / k.path).permissions() & fs::perms::all,
                  k.folder ? fs::perms(0700) : fs::perms(0600))
            << k.path;
    EXPECT_EQ(fs::status(dir / "outside.txt").permissions() & fs::perms::all, fs::perms(0644));
}
#endif
