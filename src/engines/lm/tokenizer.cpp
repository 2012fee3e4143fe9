#include "engines/lm/tokenizer.h"

#include <algorithm>
#include <climits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace ambrel::lm {

namespace {

// Pieces remembered by bpe before the whole cache is dropped and started afresh.
constexpr std::size_t CACHE_MAX = 20000;

// Byte b shown as a printable character: the printable Latin-1 bytes stand for themselves, the others
// are moved past 255 in order.
std::vector<std::string> byte_chars() {
    // 68 bytes are moved, giving code points 256 to 323, so two UTF-8 bytes are enough for each. A
    // space (32) is the 33rd of them and becomes 256 + 32 = U+0120, written C4 A0.
    std::vector<std::string> out(256);
    int extra = 0;
    for (int b = 0; b < 256; ++b) {
        const bool kept = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
        const unsigned cp = kept ? static_cast<unsigned>(b) : 256u + static_cast<unsigned>(extra++);
        std::string s;
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        out[static_cast<std::size_t>(b)] = s;
    }
    return out;
}

const std::vector<std::string>& BYTE_CHARS() {
    static const std::vector<std::string> v = byte_chars();
    return v;
}

// The inverse of BYTE_CHARS, used by decode. It can be inverted because no two bytes share a
// character.
const std::unordered_map<std::string, std::uint8_t>& CHAR_BYTES() {
    static const std::unordered_map<std::string, std::uint8_t> m = [] {
        std::unordered_map<std::string, std::uint8_t> r;
        for (int b = 0; b < 256; ++b)
            r[BYTE_CHARS()[static_cast<std::size_t>(b)]] = static_cast<std::uint8_t>(b);
        return r;
    }();
    return m;
}

// One code point with its byte offset and byte length in the source string, so that pieces can be
// cut from the original bytes.
struct Cp {
    unsigned cp;
    std::size_t at, len;
};

// Malformed input never fails: a stray, cut-off or wrongly continued lead byte becomes a one-byte
// entry whose cp is the byte itself. The entries therefore cover the string without gaps, and
// cutting it by them loses nothing. For C3 A9, 3 << 6 | 0x29 gives 0xE9.
std::vector<Cp> code_points(const std::string& s) {
    std::vector<Cp> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + n > s.size()) n = 1;
        unsigned cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) {
                n = 1;
                cp = c;
                break;
            }
            cp = cp << 6 | (d & 0x3Fu);
        }
        out.push_back({cp, i, n});
        i += n;
    }
    return out;
}

bool is_space(unsigned c) {
    return c == ' ' || (c >= 9 && c <= 13) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Covers more than decimal digits: superscripts, fractions and circled numbers count too, so
// pre_split also sets those apart when digits are split.
bool is_number(unsigned c) {
    return (c >= '0' && c <= '9') || c == 0xB2 || c == 0xB3 || c == 0xB9 || (c >= 0xBC && c <= 0xBE) ||
           (c >= 0x660 && c <= 0x669) || (c >= 0x6F0 && c <= 0x6F9) || (c >= 0x966 && c <= 0x96F) ||
           (c >= 0x2070 && c <= 0x2079) || (c >= 0x2080 && c <= 0x2089) || (c >= 0x2150 && c <= 0x2189) ||
           (c >= 0x2460 && c <= 0x249B) || (c >= 0xFF10 && c <= 0xFF19);
}

// Letters, approximated outside ASCII: everything that is not a space, a number or a known block of
// punctuation, symbols or emoji.
bool is_letter(unsigned c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Has to precede the block tests, since what falls through all of them counts as a letter.
    if (is_space(c) || is_number(c)) return false;
    if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
    if (c == 0xD7 || c == 0xF7) return false;
    if ((c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F) ||
        (c >= 0xFF00 && c <= 0xFF20) || (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0xE000 && c <= 0xF8FF) ||
        c == 0xFFFD)
        return false;
    return true;
}

// The GPT-2 pattern: 's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
void gpt2_split(const std::string& s, std::vector<std::string>& out) {
    const auto cps = code_points(s);
    const std::size_t n = cps.size();
    std::size_t i = 0;
    // Takes code point indices [a, b) and cuts the matching bytes; b == n has no entry in cps and
    // means the end of the string.
    const auto emit = [&](std::size_t a, std::size_t b) {
        const std::size_t from = cps[a].at, to = b < n ? cps[b].at : s.size();
        out.push_back(s.substr(from, to - from));
    };
    while (i < n) {
        const unsigned c = cps[i].cp;
        // Contractions are tried before the other alternatives, as in the pattern, and only in
        // lower case. In "it's" the letter run stops at the apostrophe, and "'s" is then taken
        // here.
        if (c == '\'' && i + 1 < n) {
            const unsigned d = cps[i + 1].cp;
            if (d == 's' || d == 't' || d == 'm' || d == 'd') {
                emit(i, i + 2);
                i += 2;
                continue;
            }
            if (i + 2 < n) {
                const unsigned e = cps[i + 2].cp;
                if ((d == 'r' && e == 'e') || (d == 'v' && e == 'e') || (d == 'l' && e == 'l')) {
                    emit(i, i + 3);
                    i += 3;
                    continue;
                }
            }
        }
        // j steps over one optional leading space, which stays with the run after it: " cat" is
        // one piece. Only ' ' qualifies, not a tab or newline.
        std::size_t j = i + (c == ' ' && i + 1 < n ? 1 : 0);
        const unsigned h = cps[j].cp;
        const auto run = [&](auto pred) {
            std::size_t k = j;
            while (k < n && pred(cps[k].cp)) ++k;
            return k;
        };
        std::size_t k = j;
        if (is_letter(h))
            k = run(is_letter);
        else if (is_number(h))
            k = run(is_number);
        else if (!is_space(h))
            k = run([](unsigned x) { return !is_space(x) && !is_letter(x) && !is_number(x); });
        // k stays at j only when the character there is whitespace; the other three classes take
        // at least one character.
        if (k > j) {
            emit(i, k);
            i = k;
            continue;
        }
        // Whitespace: the run, less its last character when something other than whitespace follows.
        k = i;
        while (k < n && is_space(cps[k].cp)) ++k;
        // Leaves the last space for the next word: "  a" gives " " and then " a". A lone
        // whitespace character is kept whole, so the loop always advances.
        if (k < n && k - i > 1) --k;
        emit(i, k);
        i = k;
    }
}

}  // namespace

Tokenizer Tokenizer::from_json(const std::string& json_text) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(json_text);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("tokenizer.json is not JSON: ") + e.what());
    }
    const auto& m = j.at("model");
    if (m.value("type", "") != "BPE") throw std::runtime_error("tokenizer.json: not a BPE model");
    Tokenizer t;
    // The pre-tokenizer: byte-level, possibly after splitting every digit off.
    const auto& pre = j["pre_tokenizer"];
    std::vector<nlohmann::json> steps;
    if (pre.is_object() && pre.value("type", "") == "Sequence")
        for (const auto& p : pre.at("pretokenizers")) steps.push_back(p);
    else if (pre.is_object())
        steps.push_back(pre);
    bool byte_level = false;
    for (const auto& p : steps) {
        const std::string type = p.value("type", "");
        // Only settings that match pre_split and gpt2_split get through: digits split one by one,
        // no space put in front, and the GPT-2 pattern in use. An absent add_prefix_space counts
        // as false, an absent use_regex as true.
        if (type == "Digits" && p.value("individual_digits", false))
            t.split_digits_ = true;
        else if (type == "ByteLevel" && !p.value("add_prefix_space", false) && p.value("use_regex", true))
            byte_level = true;
        else
            throw std::runtime_error("tokenizer.json: pre-tokenizer " + p.dump().substr(0, 80) +
                                     " is not supported");
    }
    if (!byte_level) throw std::runtime_error("tokenizer.json: not a byte-level tokenizer");
    // encode works on the text exactly as given, so a normalizer would change the ids.
    if (j.contains("normalizer") && !j["normalizer"].is_null())
        throw std::runtime_error("tokenizer.json: normalizers are not supported");

    // The largest id is found first, because added tokens may lie beyond the vocabulary and the
    // tables below are indexed by id. Ids that nobody uses keep an empty piece. The bound of 2^22
    // stops one huge id from forcing a huge allocation.
    int top = -1;
    for (const auto& [tok, id] : m.at("vocab").items()) top = std::max(top, id.get<int>());
    for (const auto& a : j.value("added_tokens", nlohmann::json::array()))
        top = std::max(top, a.at("id").get<int>());
    if (top < 0 || top > 1 << 22) throw std::runtime_error("tokenizer.json: vocabulary out of range");
    t.pieces_.resize(static_cast<std::size_t>(top) + 1);
    t.special_.assign(t.pieces_.size(), false);
    for (const auto& [tok, id] : m.at("vocab").items()) {
        const int v = id.get<int>();
        if (v < 0) throw std::runtime_error("tokenizer.json: negative id");
        t.vocab_[tok] = v;
        t.pieces_[static_cast<std::size_t>(v)] = tok;
    }
    for (const auto& a : j.value("added_tokens", nlohmann::json::array())) {
        const int v = a.at("id").get<int>();
        const std::string s = a.at("content").get<std::string>();
        // An empty string would match at every position in encode and keep it from moving forward.
        if (v < 0 || s.empty()) continue;
        t.added_.emplace_back(s, v);
        // Replaces any vocabulary spelling of this id with the plain text.
        t.pieces_[static_cast<std::size_t>(v)] = s;
        t.special_[static_cast<std::size_t>(v)] = a.value("special", false);
    }
    // Longest first, so that a token that begins another never hides it.
    std::sort(t.added_.begin(), t.added_.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    int rank = 0;
    for (const auto& mg : m.at("merges")) {
        std::string key;
        if (mg.is_string())
            key = mg.get<std::string>();
        else if (mg.is_array() && mg.size() == 2)
            key = mg[0].get<std::string>() + " " + mg[1].get<std::string>();
        else
            throw std::runtime_error("tokenizer.json: malformed merge");
        // A merge's place in the list is its rank, lower being applied earlier; a repeated pair
        // keeps its first rank. The joining space is unambiguous because BYTE_CHARS has no plain
        // space.
        t.ranks_.emplace(key, rank++);
    }
    return t;
}

// With split_digits_, each number character becomes a piece of its own and the text between is
// split separately, so a space before a digit does not join it: "a 12" gives "a", " ", "1", "2".
std::vector<std::string> Tokenizer::pre_split(const std::string& text) const {
    std::vector<std::string> out;
    if (!split_digits_) {
        gpt2_split(text, out);
        return out;
    }
    const auto cps = code_points(text);
    std::size_t start = 0;
    for (const auto& c : cps) {
        if (!is_number(c.cp)) continue;
        if (c.at > start) gpt2_split(text.substr(start, c.at - start), out);
        out.push_back(text.substr(c.at, c.len));
        start = c.at + c.len;
    }
    if (start < text.size()) gpt2_split(text.substr(start), out);
    return out;
}

// Starts from one part per byte and keeps merging the adjacent pair of lowest rank until no
// neighbours have a rank. The result depends on the piece alone, which is why it can be cached.
void Tokenizer::bpe(const std::string& piece, std::vector<int>& out) const {
    auto hit = cache_.find(piece);
    if (hit != cache_.end()) {
        out.insert(out.end(), hit->second.begin(), hit->second.end());
        return;
    }
    std::vector<std::string> parts;
    for (unsigned char b : piece) parts.push_back(BYTE_CHARS()[b]);
    while (parts.size() > 1) {
        int best = INT_MAX;
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            auto r = ranks_.find(parts[i] + " " + parts[i + 1]);
            if (r != ranks_.end() && r->second < best) {
                best = r->second;
                at = i;
            }
        }
        if (best == INT_MAX) break;
        // Merge every occurrence of the pair, left to right.
        const std::string left = parts[at], right = parts[at + 1];
        // With the pair "a a", the parts a, a, a become aa, a: the extra ++i keeps a merged part
        // from being used twice.
        std::vector<std::string> next;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i + 1 < parts.size() && parts[i] == left && parts[i + 1] == right) {
                next.push_back(left + right);
                ++i;
            } else {
                next.push_back(parts[i]);
            }
        }
        parts.swap(next);
    }
    std::vector<int> ids;
    for (const auto& p : parts) {
        auto v = vocab_.find(p);
        if (v != vocab_.end()) {
            ids.push_back(v->second);
        } else {  // not in the vocabulary: fall back to its single bytes where they are
            for (std::size_t k = 0; k < p.size();) {
                // Characters from BYTE_CHARS take one or two UTF-8 bytes, so the first byte tells
                // the length. A character the vocabulary lacks is left out of the ids.
                std::size_t len = (static_cast<unsigned char>(p[k]) < 0x80) ? 1 : 2;
                auto b = vocab_.find(p.substr(k, len));
                if (b != vocab_.end()) ids.push_back(b->second);
                k += len;
            }
        }
    }
    if (cache_.size() > CACHE_MAX) cache_.clear();
    cache_.emplace(piece, ids);
    out.insert(out.end(), ids.begin(), ids.end());
}

// Tries the added tokens at every byte offset, special or not; start marks the text not yet
// encoded. With "<s>" added, "hi<s>yo" flushes "hi" at i = 2, emits the id, sets start to 5 and
// flushes "yo" at the end.
std::vector<int> Tokenizer::encode(const std::string& text) const {
    std::vector<int> out;
    std::size_t start = 0, i = 0;
    const auto flush = [&](std::size_t end) {
        if (end > start)
            for (const auto& piece : pre_split(text.substr(start, end - start))) bpe(piece, out);
    };
    while (i < text.size()) {
        bool matched = false;
        for (const auto& [s, id] : added_) {
            if (text.compare(i, s.size(), s) == 0) {
                // Must run before start moves, so that the text ahead of the token comes out
                // first.
                flush(i);
                out.push_back(id);
                i += s.size();
                start = i;
                matched = true;
                break;
            }
        }
        if (!matched) ++i;
    }
    flush(text.size());
    return out;
}

// Ids out of range are skipped, and special tokens appear only when asked for. One character's
// bytes may be spread over several tokens, so decoding ids one at a time can yield incomplete
// UTF-8.
std::string Tokenizer::decode(const std::vector<int>& ids, bool special) const {
    std::string out;
    for (int id : ids) {
        if (id < 0 || id >= size()) continue;
        const auto u = static_cast<std::size_t>(id);
        if (special_[u]) {
            if (special) out += pieces_[u];
            continue;
        }
        const std::string& p = pieces_[u];
        const bool added =
            std::any_of(added_.begin(), added_.end(), [id](const auto& a) { return a.second == id; });
        // Added tokens hold plain text; mapping them through CHAR_BYTES would drop characters such
        // as a plain space.
        if (added) {
            out += p;
            continue;
        }
        for (const auto& c : code_points(p)) {
            auto b = CHAR_BYTES().find(p.substr(c.at, c.len));
            if (b != CHAR_BYTES().end()) out += static_cast<char>(b->second);
        }
    }
    return out;
}

// Gives -1 for an unknown token. Added tokens win over the vocabulary, whose entries must be asked
// for in their byte-character spelling, with U+0120 for a space.
int Tokenizer::id_of(const std::string& token) const {
    for (const auto& [s, id] : added_)
        if (s == token) return id;
    auto v = vocab_.find(token);
    return v == vocab_.end() ? -1 : v->second;
}

// Any id may be passed, including the -1 from id_of, since the range is tested before indexing.
bool Tokenizer::is_special(int id) const {
    return id >= 0 && id < size() && special_[static_cast<std::size_t>(id)];
}

}  // namespace ambrel::lm
