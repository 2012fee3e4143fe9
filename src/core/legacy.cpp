#include "core/legacy.h"

#include <system_error>

#include "core/log.h"
#include "core/text.h"

namespace ambrel {

namespace fs = std::filesystem;

fs::path free_name(const fs::path& wanted) {
    std::error_code ec;
    if (!fs::exists(wanted, ec)) return wanted;
    fs::path dir = wanted.parent_path();
    std::string stem = wanted.stem().string();
    std::string ext = wanted.extension().string();
    for (int n = 2;; ++n) {
        fs::path candidate = dir / (stem + "-" + std::to_string(n) + ext);
        if (!fs::exists(candidate, ec)) return candidate;
    }
}

std::vector<std::string> migrate_legacy(const fs::path& data_dir, Settings& settings) {
    std::vector<std::string> moved;
    Json content = settings.file_content();
    bool had_lists = false;
    if (content.is_object())
        for (auto& key : ACCOUNT_KEYS())
            if (content.contains(key)) had_lists = true;
    if (had_lists) {
        fs::path backup = data_dir / "settings-legacy.json";
        std::error_code ec;
        if (!fs::exists(backup, ec)) {
            try {
                write_file_atomic(backup, content.dump(2) + "\n");
            } catch (const std::exception& e) {
                log("legacy settings backup failed:", describe_exception(e));
            }
        }
        for (auto& key : ACCOUNT_KEYS()) content.erase(key);
        settings.set_file_content(content);
        try {
            settings.save();
        } catch (const std::exception& e) {
            log("settings save failed:", describe_exception(e));
        }
        moved.emplace_back("lists in settings.json");
    }
    const std::pair<const char*, const char*> pairs[] = {
        {"history.jsonl", "history-legacy.jsonl"},
        {"recordings", "recordings-legacy"},
        {"last.wav", "last-legacy.wav"},
    };
    for (auto& [old_name, new_name] : pairs) {
        fs::path old_path = data_dir / old_name;
        std::error_code ec;
        if (!fs::exists(old_path, ec)) continue;
        fs::path target = free_name(data_dir / new_name);
        fs::rename(old_path, target, ec);
        if (ec) {
            log(strf("could not put %s aside:", old_name), "filesystem_error:", ec.message());
            continue;
        }
        moved.emplace_back(old_name);
    }
    if (!moved.empty()) {
        std::string joined;
        for (auto& m : moved) joined += (joined.empty() ? "" : ", ") + m;
        log("0.9.9 layout: put aside", joined);
    }
    return moved;
}

}  // namespace ambrel
