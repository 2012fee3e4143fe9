#include <gtest/gtest.h>

#include <thread>

#include "core/settings.h"
#include "support/tempdir.h"

using namespace ambrel;
using ambrel::test::read_text;
using ambrel::test::TempDir;
using ambrel::test::write_text;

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

TEST(Settings, KeepsDeviceKeysInDefaultOrderAndDropsOthers) {
    TempDir dir;
    write_text(dir / "settings.json",
               R"({"colour": "red", "server": "http://x", "mic": "USB Mic", "dictionary": ["A"]})");
    Settings s(dir / "settings.json");
    s.load();
    EXPECT_TRUE(s.get("colour").is_null());
    EXPECT_EQ(s.get_string("mic"), "USB Mic");
    EXPECT_EQ(s.get_string("server"), "http://x");
    EXPECT_TRUE(s.file_content().contains("dictionary")) << "the migration still sees the whole file";
    s.save();
    Json written = Json::parse(read_text(dir / "settings.json"));
    EXPECT_FALSE(written.contains("colour"));
    std::vector<std::string> keys;
    for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> expected;
    for (auto& [k, v] : DEFAULTS()) expected.push_back(k);
    expected.push_back("server");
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
