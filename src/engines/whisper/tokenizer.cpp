#include "engines/whisper/tokenizer.h"

#include <climits>

namespace ambrel::whisper {

namespace {

// Decodes one UTF-8 character at s[i]; gives its code point and length (invalid bytes are length 1,
// code point -1).
int next_char(std::string_view s, std::size_t i, int& len) {
    auto c = static_cast<unsigned char>(s[i]);
    int need = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    len = 1;
    if (need < 0) return -1;
    if (need == 0) return c;
    int cp = c & (0x3f >> need);
    for (int k = 1; k <= need; ++k) {
        if (i + static_cast<std::size_t>(k) >= s.size()) return -1;
        auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((d & 0xc0) != 0x80) return -1;
        cp = (cp << 6) | (d & 0x3f);
        len = k + 1;  // a broken character counts as one, as far as it went
    }
    static const int min_for[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_for[need] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return -1;
    len = need + 1;
    return cp;
}

bool in(int cp, const int (*ranges)[2], std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (cp >= ranges[i][0] && cp <= ranges[i][1]) return true;
    return false;
}

bool is_space(int cp) {
    return (cp >= 9 && cp <= 13) || cp == 32 || (cp >= 0x1c && cp <= 0x1f) || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

// Letters of the scripts people dictate in; the rarer blocks count as letters whole.
bool is_letter(int cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    static const int R[][2] = {
        {0xaa, 0xaa},     {0xb5, 0xb5},     {0xba, 0xba},     {0xc0, 0xd6},     {0xd8, 0xf6},     {0xf8, 0x2c1},
        {0x2c6, 0x2d1},   {0x2e0, 0x2e4},   {0x2ec, 0x2ec},   {0x2ee, 0x2ee},   {0x370, 0x374},   {0x376, 0x37d},
        {0x37f, 0x37f},   {0x386, 0x386},   {0x388, 0x3ff},   {0x400, 0x481},   {0x48a, 0x52f},   {0x531, 0x556},
        {0x561, 0x587},   {0x5d0, 0x5ea},   {0x5f0, 0x5f2},   {0x620, 0x64a},   {0x671, 0x6d3},   {0x6fa, 0x6fc},
        {0x904, 0x939},   {0x958, 0x961},   {0xe01, 0xe30},   {0xe40, 0xe46},   {0x10a0, 0x10ff}, {0x1100, 0x11ff},
        {0x1e00, 0x1fbc}, {0x1fc2, 0x1fcc}, {0x1fd0, 0x1fdb}, {0x1fe0, 0x1fec}, {0x1ff2, 0x1ffc}, {0x2071, 0x2071},
        {0x207f, 0x207f}, {0x2090, 0x209c}, {0x2c00, 0x2ce4}, {0x3041, 0x3096}, {0x309d, 0x309f}, {0x30a1, 0x30fa},
        {0x30fc, 0x30ff}, {0x3105, 0x312f}, {0x3131, 0x318e}, {0x3400, 0x4dbf}, {0x4e00, 0x9fff}, {0xa000, 0xa48c},
        {0xac00, 0xd7a3}, {0xf900, 0xfa6d}, {0xff21, 0xff3a}, {0xff41, 0xff5a}, {0xff66, 0xffdc}, {0x20000, 0x2fa1d},
    };
    return in(cp, R, sizeof R / sizeof R[0]);
}

bool is_number(int cp) {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    static const int R[][2] = {
        {0xb2, 0xb3},     {0xb9, 0xb9},     {0xbc, 0xbe},     {0x660, 0x669},   {0x6f0, 0x6f9},   {0x966, 0x96f},
        {0xe50, 0xe59},   {0x2070, 0x2070}, {0x2074, 0x2079}, {0x2080, 0x2089}, {0x2150, 0x2182}, {0x2185, 0x2189},
        {0x2460, 0x249b}, {0x24ea, 0x24ff}, {0x2776, 0x2793}, {0x3007, 0x3007}, {0x3021, 0x3029}, {0xff10, 0xff19},
    };
    return in(cp, R, sizeof R / sizeof R[0]);
}

enum class Kind { Letter, Number, Space, Other };

Kind kind(int cp) {
    if (cp < 0) return Kind::Other;
    if (is_letter(cp)) return Kind::Letter;
    if (is_number(cp)) return Kind::Number;
    if (is_space(cp)) return Kind::Space;
    return Kind::Other;
}

struct Char {
    std::size_t at;
    int len;
    Kind kind;
};

}  // namespace

std::vector<std::string> pretokenize(std::string_view text) {
    std::vector<Char> cs;
    for (std::size_t i = 0; i < text.size();) {
        int len;
        int cp = next_char(text, i, len);
        cs.push_back({i, len, kind(cp)});
        i += static_cast<std::size_t>(len);
    }
    std::vector<std::string> out;
    const std::size_t n = cs.size();
    auto piece = [&](std::size_t a, std::size_t b) {
        std::size_t end = b < n ? cs[b].at : text.size();
        out.emplace_back(text.substr(cs[a].at, end - cs[a].at));
    };
    auto run = [&](std::size_t j, Kind k) {
        while (j < n && cs[j].kind == k) ++j;
        return j;
    };
    std::size_t i = 0;
    while (i < n) {
        // 's 't 're 've 'm 'll 'd
        if (text[cs[i].at] == '\'' && i + 1 < n) {
            std::string_view rest = text.substr(cs[i].at + 1);
            std::size_t take = 0;
            for (std::string_view c : {"s", "t", "re", "ve", "m", "ll", "d"})
                if (rest.substr(0, c.size()) == c && take == 0) take = c.size();
            if (take) {
                piece(i, i + 1 + take);
                i += 1 + take;
                continue;
            }
        }
        const bool space_first = text[cs[i].at] == ' ' && i + 1 < n;
        const std::size_t j = space_first ? i + 1 : i;
        const Kind kj = cs[j].kind;
        if (kj != Kind::Space && (space_first || j == i)) {
            // " ?\p{L}+", " ?\p{N}+" or " ?[^\s\p{L}\p{N}]+"
            std::size_t e = run(j, kj);
            piece(i, e);
            i = e;
            continue;
        }
        // whitespace: "\s+(?!\S)" leaves the last space to the word after it; else "\s+"
        std::size_t e = run(i, Kind::Space);
        if (e < n && e - i > 1) --e;
        piece(i, e);
        i = e;
    }
    return out;
}

std::string valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        int len;
        int cp = next_char(s, i, len);
        if (cp < 0)
            out += "\xef\xbf\xbd";
        else
            out.append(s.substr(i, static_cast<std::size_t>(len)));
        i += static_cast<std::size_t>(len);
    }
    return out;
}

Tokenizer::Tokenizer(std::vector<std::string> vocab) : vocab_(std::move(vocab)) {
    for (int i = 0; i < static_cast<int>(vocab_.size()); ++i) ids_.emplace(vocab_[static_cast<std::size_t>(i)], i);
}

int Tokenizer::id(std::string_view token) const {
    auto it = ids_.find(std::string(token));
    return it == ids_.end() ? -1 : it->second;
}

void Tokenizer::bpe(std::string_view piece, std::vector<int>& out) const {
    if (auto whole = id(piece); whole >= 0) {
        out.push_back(whole);
        return;
    }
    std::vector<std::string> parts;
    for (char c : piece) parts.emplace_back(1, c);
    while (parts.size() > 1) {
        int best = INT_MAX;
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            int r = id(parts[i] + parts[i + 1]);
            if (r >= 0 && r < best) {
                best = r;
                at = i;
            }
        }
        if (best == INT_MAX) break;
        parts[at] += parts[at + 1];
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    for (const auto& p : parts) {
        int r = id(p);
        if (r >= 0) out.push_back(r);  // every single byte is a token in a byte-level vocabulary
    }
}

std::vector<int> Tokenizer::encode(std::string_view text) const {
    std::vector<int> out;
    for (const auto& p : pretokenize(text)) bpe(p, out);
    return out;
}

std::string Tokenizer::bytes(const std::vector<int>& ids) const {
    std::string s;
    for (int t : ids)
        if (t >= 0 && t < size()) s += vocab_[static_cast<std::size_t>(t)];
    return s;
}

std::string Tokenizer::decode(const std::vector<int>& ids) const { return valid_utf8(bytes(ids)); }

}  // namespace ambrel::whisper
