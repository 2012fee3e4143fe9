#include <gtest/gtest.h>

#include "core/legacy.h"
#include "support/tempdir.h"

using namespace ambrel;
using ambrel::test::read_text;
using ambrel::test::TempDir;
using ambrel::test::write_text;
namespace fs = std::filesystem;

TEST(Legacy, PutsTheOldLayoutAsideOnce) {
    TempDir dir;
    write_text(dir / "settings.json", R"({"mic": "X", "dictionary": ["Quillmark"], "synced": 5})");
    write_text(dir / "history.jsonl", "{}\n");
    write_text(dir / "last.wav", "RIFF");
    fs::create_directory(dir / "recordings");
    fs::create_directory(dir / "recordings-legacy");
    fs::create_directory(dir / "recordings-legacy-2");
    Settings s(dir / "settings.json");
    s.load();
    auto moved = migrate_legacy(dir.path(), s);
    EXPECT_EQ(moved, (std::vector<std::string>{"lists in settings.json", "history.jsonl", "recordings", "last.wav"}));
    EXPECT_TRUE(fs::is_directory(dir / "recordings-legacy-3"));
    EXPECT_TRUE(fs::exists(dir / "history-legacy.jsonl"));
    EXPECT_TRUE(fs::exists(dir / "last-legacy.wav"));
    Json backup = Json::parse(read_text(dir / "settings-legacy.json"));
    EXPECT_EQ(backup["dictionary"], Json::array({"Quillmark"}));
    Json now = Json::parse(read_text(dir / "settings.json"));
    EXPECT_FALSE(now.contains("dictionary"));
    EXPECT_EQ(now["mic"], "X");

    EXPECT_TRUE(migrate_legacy(dir.path(), s).empty()) << "twice changes nothing";
    EXPECT_FALSE(fs::exists(dir / "history-legacy-2.jsonl"));
}

TEST(Legacy, FreeNamePutsTheNumberBeforeTheExtension) {
    TempDir dir;
    write_text(dir / "history-legacy.jsonl", "");
    EXPECT_EQ(free_name(dir / "history-legacy.jsonl").filename(), "history-legacy-2.jsonl");
    EXPECT_EQ(free_name(dir / "unused.wav").filename(), "unused.wav");
}
