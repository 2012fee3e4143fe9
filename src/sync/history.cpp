// The history's items and its local file: the checks of an item, loading, the unsent items kept
// aside, adding, reading and removing. Sending and fetching are in history_sync.cpp.
#include "sync/history.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/files.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "server/contract.h"
#include "sync/history_tools.h"

namespace ambrel {

namespace fs = std::filesystem;

bool flag(const Json& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return false;
}

bool whole_in(const Json& v, long long lo, long long hi) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        return u <= static_cast<std::uint64_t>(hi) && (lo <= 0 || u >= static_cast<std::uint64_t>(lo));
    }
    if (!v.is_number_integer()) return false;
    auto n = v.get<long long>();
    return n >= lo && n <= hi;
}

namespace {

long long wall_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int local_tz_minutes() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    // No tm_gmtoff there: the local fields read as if they were UTC, less the moment itself.
    if (localtime_s(&tm, &t) != 0) return 0;
    return static_cast<int>(std::floor(static_cast<double>(_mkgmtime(&tm) - t) / 60.0));
#else
    if (!localtime_r(&t, &tm)) return 0;
    return static_cast<int>(std::floor(static_cast<double>(tm.tm_gmtoff) / 60.0));
#endif
}

std::string random_cid() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return strf("%016llx%016llx", static_cast<unsigned long long>(rng()), static_cast<unsigned long long>(rng()));
}

long long created_of(const Json& item) {
    auto it = item.find("created");
    return (it != item.end() && it->is_number()) ? it->get<long long>() : 0;
}

bool flag_value(const Json& v) { return v.is_boolean() || whole_in(v, 0, 1); }

void append_lines(const fs::path& file, const std::vector<std::string>& lines) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    for (auto& l : lines) out << l << "\n";
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + file.string());
    out.close();
    make_private_file(file);
}

}  // namespace

bool is_cid(const std::string& cid) {
    if (cid.size() != 32) return false;
    for (char c : cid)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string server_item_problem(const Json& item) {
    if (!item.is_object()) return "not an object";
    auto cid = item.find("cid");
    if (cid == item.end() || !cid->is_string() || !is_cid(cid->get<std::string>())) return "cid";
    auto deleted = item.find("deleted");
    if (deleted != item.end() && !deleted->is_null() && !flag_value(*deleted)) return "deleted";
    auto rev = item.find("rev");
    if (rev != item.end() && !rev->is_null() && !whole_in(*rev, 0, MAX_JSON_INT)) return "rev";
    if (flag(item, "deleted")) return "";  // a deletion needs nothing else
    auto created = item.find("created");
    if (created != item.end() && !whole_in(*created, 0, MAX_JSON_INT)) return "created";
    auto tz = item.find("tz");
    if (tz != item.end() && !whole_in(*tz, -MAX_TZ_MINUTES, MAX_TZ_MINUTES)) return "tz";
    auto device = item.find("device");
    if (device != item.end() && !device->is_string()) return "device";
    auto words = item.find("words");
    if (words != item.end() && !whole_in(*words, 0, MAX_JSON_INT)) return "words";
    auto secs = item.find("secs");
    if (secs != item.end() && !secs->is_null() &&
        !(secs->is_number() && std::isfinite(secs->get<double>()) && secs->get<double>() >= 0 &&
          secs->get<double>() < 1e9))
        return "secs";
    auto text = item.find("text");
    if (text != item.end() && !text->is_string()) return "text";
    return "";
}

std::string stored_item_problem(const Json& item) {
    if (!item.is_object()) return "not an object";
    auto cid = item.find("cid");
    if (cid == item.end() || !cid->is_string() || cid->get<std::string>().empty()) return "cid";
    for (const char* k : {"created", "tz", "words"}) {
        auto it = item.find(k);
        if (it != item.end() && !it->is_null() && !whole_in(*it, -MAX_JSON_INT, MAX_JSON_INT)) return k;
    }
    for (const char* k : {"device", "text"}) {
        auto it = item.find(k);
        if (it != item.end() && !it->is_string()) return k;
    }
    auto secs = item.find("secs");
    if (secs != item.end() && !secs->is_null() && !(secs->is_number() && std::isfinite(secs->get<double>())))
        return "secs";
    return "";
}

int count_words(const std::string& text) {
    std::istringstream in(text);
    std::string w;
    int n = 0;
    while (in >> w) ++n;
    return n;
}

std::string history_line(const Json& item) { return item.dump(-1, ' ', /*ensure_ascii=*/true); }

History::History(HistoryDeps deps) : deps_(std::move(deps)) {
    if (!deps_.now_ms) deps_.now_ms = wall_ms;
    if (!deps_.tz_minutes) deps_.tz_minutes = local_tz_minutes;
    if (!deps_.new_cid) deps_.new_cid = random_cid;
    if (!deps_.account_ready) deps_.account_ready = [] { return true; };
}

void History::sort_items(std::vector<Json>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const Json& a, const Json& b) { return created_of(a) < created_of(b); });
}

std::vector<Json> History::parse_lines(const std::string& text, const std::function<void(const std::string&)>& rejected) {
    std::vector<Json> items;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (trim(line).empty()) continue;
        bool ok = false;
        if (auto j = try_read_json(line); j && stored_item_problem(*j).empty()) {
            items.push_back(std::move(*j));
            ok = true;
        }
        if (!ok && rejected) rejected(line);
    }
    sort_items(items);
    return items;
}

fs::path History::unsent_file(const std::string& uid) const {
    return deps_.unsent_dir / ((deps_.unsent_name ? deps_.unsent_name(uid) : uid) + ".jsonl");
}

void History::load(const std::string& uid, const fs::path& folder) {
    fs::path file = folder / HISTORY_FILE;
    // Named before the lock: the name asks the account store, whose lock comes first.
    std::vector<fs::path> asides;
    if (!deps_.unsent_dir.empty()) {
        asides.push_back(unsent_file(uid));
        // Kept before the server was part of the name: the account number is all there is to go by.
        if (asides.back().filename() != uid + ".jsonl") asides.push_back(deps_.unsent_dir / (uid + ".jsonl"));
    }
    remove_stale_tmp(file);
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> bad;
    auto items = parse_lines(text, [&](const std::string& l) { bad.push_back(l); });
    if (!bad.empty()) {
        // A torn or broken line is skipped, but kept aside rather than lost with the next rewrite;
        // once: the same line seen at the next start is not added again.
        fs::path aside = folder / HISTORY_BAD_FILE;
        std::string kept;
        {
            std::ifstream in(aside, std::ios::binary);
            if (in) kept.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::vector<std::string> fresh;
        for (auto& l : bad) {
            std::string framed = "\n" + l + "\n";
            if (("\n" + kept).find(framed) == std::string::npos &&
                std::find(fresh.begin(), fresh.end(), l) == fresh.end())
                fresh.push_back(l);
        }
        try {
            if (!fresh.empty()) append_lines(aside, fresh);
        } catch (const std::exception& e) {
            log("history: could not keep the unreadable lines:", describe_exception(e));
        }
        log("history: skipped", bad.size(), "unreadable line(s), kept in history.jsonl.bad");
    }
    std::lock_guard g(lock_);
    open_uid_ = uid;
    file_ = file;
    cache_ = std::move(items);
    for (auto& aside : asides) take_back_unsent_locked(aside);
    ++version_;
}

void History::take_back_unsent_locked(const fs::path& aside) {
    std::error_code ec;
    if (!fs::exists(aside, ec)) return;
    std::string text;
    {
        std::ifstream in(aside, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::size_t taken = 0;
    for (auto& item : parse_lines(text)) {
        std::string cid = item["cid"].get<std::string>();
        bool known = std::any_of(cache_.begin(), cache_.end(), [&](const Json& i) { return i.value("cid", "") == cid; });
        if (known) continue;
        item["pending"] = 1;
        item["deleted"] = 0;
        cache_.push_back(std::move(item));
        ++taken;
    }
    try {
        if (taken > 0) {
            sort_items(cache_);
            rewrite_locked();
        }
        fs::remove(aside, ec);
        if (taken > 0) log("history: took back", taken, "dictation(s) kept from an earlier sign-in; they go up now");
    } catch (const std::exception& e) {
        log("history: could not take back the kept dictations:", describe_exception(e));
    }
}

std::size_t History::keep_unsent(const std::string& uid) {
    if (deps_.unsent_dir.empty()) return 0;
    fs::path aside = unsent_file(uid);
    std::lock_guard g(lock_);
    if (!open_uid_ || *open_uid_ != uid) return 0;
    std::vector<std::string> lines;
    for (auto& item : cache_)
        if (flag(item, "pending") && !flag(item, "deleted")) lines.push_back(history_line(item));
    if (lines.empty()) return 0;
    std::string why;
    if (!make_private_dir(deps_.unsent_dir, &why)) throw std::runtime_error("cannot make " + deps_.unsent_dir.string() + ": " + why);
    append_lines(aside, lines);
    return lines.size();
}

void History::clear() {
    std::lock_guard g(lock_);
    open_uid_.reset();
    file_.clear();
    cache_.clear();
    ++version_;
}

long History::version() const {
    std::lock_guard g(lock_);
    return version_;
}

void History::rewrite_locked() {
    std::string text;
    for (auto& item : cache_) text += history_line(item) + "\n";
    write_file_atomic(file_, text);
}

std::optional<Json> History::add(const std::string& text, std::optional<double> secs, std::optional<std::string> uid,
                                 std::optional<std::string> tok) {
    Pair who;
    if (!uid) {
        who = deps_.who();
    } else {
        who.first = *uid;
        if (tok) {
            who.second = *tok;
        } else {
            Pair now = deps_.who();
            if (now.first != *uid) return std::nullopt;
            who.second = now.second;
        }
    }
    if (who.first.empty()) return std::nullopt;
    std::optional<Json> made;
    bool ran = deps_.guard(who.first, who.second, [&](AccountView&) {
        std::lock_guard g(lock_);
        if (!open_uid_ || *open_uid_ != who.first) return;
        Json item = Json::object();
        item["cid"] = deps_.new_cid();
        item["created"] = deps_.now_ms();
        item["tz"] = deps_.tz_minutes();
        item["device"] = DEVICE_KIND;
        item["words"] = count_words(text);
        if (secs && *secs != 0)
            item["secs"] = std::round(*secs * 10.0) / 10.0;
        else
            item["secs"] = nullptr;
        item["text"] = text;
        item["rev"] = nullptr;
        item["pending"] = 1;
        item["deleted"] = 0;
        // A crash may have torn the last line; never glue the new item onto it.
        bool needs_newline = false;
        {
            std::ifstream in(file_, std::ios::binary | std::ios::ate);
            if (in && in.tellg() > 0) {
                in.seekg(-1, std::ios::end);
                char last = 0;
                in.get(last);
                needs_newline = last != '\n';
            }
        }
        std::ofstream out(file_, std::ios::app | std::ios::binary);
        if (needs_newline) out << "\n";
        out << history_line(item) << "\n";
        out.flush();
        if (!out) throw std::runtime_error("cannot write " + file_.string());
        make_private_file(file_);
        cache_.push_back(item);
        ++version_;
        made = std::move(item);
    });
    if (!ran || !made) return std::nullopt;
    wake();
    return made;
}

std::vector<Json> History::read(std::optional<std::size_t> n) const {
    std::vector<Json> copy;
    {
        std::lock_guard g(lock_);
        copy = cache_;
    }
    std::vector<Json> out;
    for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
        if (flag(*it, "deleted")) continue;
        if (n && out.size() >= *n) break;
        out.push_back(*it);
    }
    return out;
}

bool History::remove(const std::string& cid) {
    Pair who = deps_.who();
    if (who.first.empty()) return false;
    bool done = false;
    deps_.guard(who.first, who.second, [&](AccountView&) {
        std::lock_guard g(lock_);
        if (!open_uid_ || *open_uid_ != who.first) return;
        for (auto& item : cache_) {
            if (item.value("cid", "") != cid) continue;
            if (flag(item, "deleted")) return;
            item["deleted"] = 1;
            rewrite_locked();
            ++version_;
            done = true;
            return;
        }
    });
    if (done) wake();
    return done;
}

std::size_t History::pending_count() const {
    std::lock_guard g(lock_);
    // A refused item waits for nothing: it is kept, not offered again.
    return static_cast<std::size_t>(std::count_if(cache_.begin(), cache_.end(), [](const Json& i) {
        return (flag(i, "pending") && !i.contains("refused")) || flag(i, "deleted");
    }));
}

}  // namespace ambrel
