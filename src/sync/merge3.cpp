#include "sync/merge3.h"

#include <set>

namespace ambrel {

const std::vector<std::string>& MERGED_LISTS() {
    static const std::vector<std::string> names = {"dictionary", "rules", "instructions"};
    return names;
}

namespace {

// Entries compare whole: texts by their text, rules by "say" and "write".
std::string key_of(const std::string& name, const Json& e) {
    if (name == "rules" && e.is_object()) {
        Json k = Json::array({e.value("say", Json()), e.value("write", Json())});
        return k.dump();
    }
    return e.dump();
}

const Json& list_or_empty(const Json& source, const std::string& name) {
    static const Json empty = Json::array();
    if (!source.is_object()) return empty;
    auto it = source.find(name);
    return (it != source.end() && it->is_array()) ? *it : empty;
}

std::set<std::string> keys(const std::string& name, const Json& list) {
    std::set<std::string> out;
    for (auto& e : list) out.insert(key_of(name, e));
    return out;
}

}  // namespace

Json merge_list(const std::string& name, const Json& c, const Json& l, const Json& b) {
    Json cl = c.is_array() ? c : Json::array();
    Json ll = l.is_array() ? l : Json::array();
    Json bl = b.is_array() ? b : Json::array();
    auto in_c = keys(name, cl), in_l = keys(name, ll), in_b = keys(name, bl);
    // Removed here: in the base, gone from this PC's copy.
    std::set<std::string> removed;
    for (auto& e : bl)
        if (!in_l.count(key_of(name, e))) removed.insert(key_of(name, e));
    Json result = Json::array();
    for (auto& e : cl)
        if (!removed.count(key_of(name, e))) result.push_back(e);
    for (auto& e : ll) {
        std::string k = key_of(name, e);
        if (!in_b.count(k) && !in_c.count(k)) result.push_back(e);
    }
    return result;
}

Json merge3(const Json& current, const Json& local, const Json& base) {
    Json out = Json::object();
    for (auto& name : MERGED_LISTS())
        out[name] = merge_list(name, list_or_empty(current, name), list_or_empty(local, name),
                               list_or_empty(base, name));
    return out;
}

Json lists_of(const Json& source) {
    Json out = Json::object();
    for (auto& name : MERGED_LISTS()) out[name] = list_or_empty(source, name);
    return out;
}

bool same_lists(const Json& a, const Json& b) { return lists_of(a) == lists_of(b); }

}  // namespace ambrel
