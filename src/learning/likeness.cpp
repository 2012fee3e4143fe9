/*
 * Measures how alike two sequences are and lists the steps that turn one into the other. Bytes or
 * whole words are first made into integers, so that one Matcher serves both. ratio adds up the
 * sizes of its blocks, edit_steps reads the gaps between them, and similarity and alike apply the
 * ratio to the letters and sounds of two spellings.
 */
#include "learning/likeness.h"

#include <algorithm>
#include <unordered_map>

#include "learning/tokens.h"

namespace ambrel::learning {

namespace {

std::vector<int> ids_of(std::string_view s) {
    std::vector<int> out;
    out.reserve(s.size());
    for (char c : s) out.push_back(static_cast<unsigned char>(c));
    return out;
}

void ids_of(const std::vector<std::string>& a, const std::vector<std::string>& b, std::vector<int>& ia,
            std::vector<int>& ib) {
    std::unordered_map<std::string_view, int> id;
    // emplace leaves an existing entry alone, so a word keeps its first number: {x, y, x} and {y,
    // z} become {0, 1, 0} and {1, 2}. The keys are views into a and b.
    auto get = [&](const std::string& w) { return id.emplace(w, static_cast<int>(id.size())).first->second; };
    ia.clear();
    ib.clear();
    for (const auto& w : a) ia.push_back(get(w));
    for (const auto& w : b) ib.push_back(get(w));
}

class Matcher {
  public:
    Matcher(const std::vector<int>& a, const std::vector<int>& b)
        : a_(a), b_(b), prev_(b.size() + 1, 0), cur_(b.size() + 1, 0) {
        // Positions go in by rising j, which the binary search in longest relies on.
        for (std::size_t j = 0; j < b.size(); ++j) where_[b[j]].push_back(j);
    }

    // The longest run a[i, i+k) == b[j, j+k) inside the given ranges.
    Block longest(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
        // cur_[j + 1] holds the length of the run that ends at a[i] and b[j]. For "abc" and
        // "bcab", "ab" reaches 2 at i = 1; "bc" reaches 2 at i = 2 but doesn't replace it, as only
        // a longer run does.
        Block best{alo, blo, 0};
        for (std::size_t i = alo; i < ahi; ++i) {
            auto it = where_.find(a_[i]);
            if (it != where_.end()) {
                const auto& js = it->second;
                for (auto p = std::lower_bound(js.begin(), js.end(), blo); p != js.end() && *p < bhi; ++p) {
                    std::size_t j = *p;
                    std::size_t k = (j > blo ? prev_[j] : 0) + 1;  // prev_[j]: run ending at a[i-1], b[j-1]
                    cur_[j + 1] = k;
                    touched_cur_.push_back(j + 1);
                    if (k > best.size) best = Block{i + 1 - k, j + 1 - k, k};
                }
            }
            // Zeroes only the cells that were written, so a row costs no more than its matches. A
            // length left behind would be taken for a run on a later row.
            for (std::size_t x : touched_prev_) prev_[x] = 0;
            touched_prev_.clear();
            std::swap(prev_, cur_);
            std::swap(touched_prev_, touched_cur_);
        }
        for (std::size_t x : touched_prev_) prev_[x] = 0;
        touched_prev_.clear();
        return best;
    }

    std::vector<Block> blocks() {
        struct Range {
            std::size_t alo, ahi, blo, bhi;
        };
        // A list of open ranges stands in for recursion, so long inputs don't deepen the call
        // stack. The order of work doesn't matter, as the blocks are sorted at the end; they never
        // cross, so order in a is also order in b.
        std::vector<Range> todo{{0, a_.size(), 0, b_.size()}};
        std::vector<Block> out;
        while (!todo.empty()) {
            Range r = todo.back();
            todo.pop_back();
            Block m = longest(r.alo, r.ahi, r.blo, r.bhi);
            if (m.size == 0) continue;
            out.push_back(m);
            if (r.alo < m.a && r.blo < m.b) todo.push_back({r.alo, m.a, r.blo, m.b});
            if (m.a + m.size < r.ahi && m.b + m.size < r.bhi)
                todo.push_back({m.a + m.size, r.ahi, m.b + m.size, r.bhi});
        }
        std::sort(out.begin(), out.end(),
                  [](const Block& x, const Block& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
        return out;
    }

  private:
    const std::vector<int>& a_;
    const std::vector<int>& b_;
    std::unordered_map<int, std::vector<std::size_t>> where_;
    std::vector<std::size_t> prev_, cur_;
    std::vector<std::size_t> touched_prev_, touched_cur_;
};

double ratio_of(const std::vector<int>& a, const std::vector<int>& b) {
    std::size_t total = a.size() + b.size();
    if (total == 0) return 1.0;
    std::size_t m = 0;
    for (const auto& blk : matching_blocks(a, b)) m += blk.size;
    // "abcd" and "bcde" share "bcd", which gives 2 * 3 / 8 = 0.75.
    return 2.0 * static_cast<double>(m) / static_cast<double>(total);
}

}  // namespace

std::vector<Block> matching_blocks(const std::vector<int>& a, const std::vector<int>& b) {
    if (a.empty() || b.empty()) return {};
    return Matcher(a, b).blocks();
}

std::vector<Block> matching_blocks(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<int> ia, ib;
    ids_of(a, b, ia, ib);
    return matching_blocks(ia, ib);
}

std::vector<Step> edit_steps(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    auto blocks = matching_blocks(a, b);
    // The empty block at both ends makes the loop emit what follows the last match. {x, y, z} to
    // {x, q, z} gives equal, replace [1, 2) by [1, 2), equal.
    blocks.push_back(Block{a.size(), b.size(), 0});
    std::vector<Step> out;
    std::size_t i = 0, j = 0;
    for (const auto& blk : blocks) {
        if (i < blk.a && j < blk.b)
            out.push_back({StepKind::replace, i, blk.a, j, blk.b});
        else if (i < blk.a)
            out.push_back({StepKind::remove, i, blk.a, j, blk.b});
        else if (j < blk.b)
            out.push_back({StepKind::insert, i, blk.a, j, blk.b});
        i = blk.a + blk.size;
        j = blk.b + blk.size;
        if (blk.size) out.push_back({StepKind::equal, blk.a, i, blk.b, j});
    }
    return out;
}

double ratio(std::string_view a, std::string_view b) {
    return ratio_of(ids_of(a), ids_of(b));
}

double ratio(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<int> ia, ib;
    ids_of(a, b, ia, ib);
    return ratio_of(ia, ib);
}

double similarity(std::string_view heard, std::string_view spelled) {
    std::string la = letters(heard), lb = letters(spelled);
    // ratio would call two empty strings fully alike, so missing letters give 0 here, and the
    // sounds below are compared only when both exist.
    if (la.empty() || lb.empty()) return 0.0;
    double r = ratio(la, lb);
    std::string sa = sound(heard), sb = sound(spelled);
    if (!sa.empty() && !sb.empty()) r = std::max(r, ratio(sa, sb));
    return r;
}

bool alike(std::string_view heard, std::string_view spelled) {
    double s = similarity(heard, spelled);
    if (s >= SURE_RATIO) return true;
    if (s < MIN_RATIO) return false;
    // Between the two limits the first sound decides: a pair at 0.5 passes if both sounds begin
    // alike and fails if either is empty.
    std::string sa = sound(heard), sb = sound(spelled);
    return !sa.empty() && !sb.empty() && sa[0] == sb[0];
}

}  // namespace ambrel::learning
