// Ratcliff-Obershelp likeness of two sequences (characters or words), and the edit steps read
// off its matching blocks. Nothing is treated as junk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::learning {

inline constexpr double MIN_RATIO = 0.45;  // enough when both spellings begin with the same sound
inline constexpr double SURE_RATIO = 0.6;  // always enough

struct Block {
    std::size_t a = 0, b = 0, size = 0;
    bool operator==(const Block&) const = default;
};

enum class StepKind { equal, replace, remove, insert };
struct Step {
    StepKind kind;
    std::size_t a1, a2, b1, b2;  // a[a1, a2) becomes b[b1, b2)
};

// The matching blocks in order: the longest common run (earliest in a, then in b), then the
// same on the parts left and right of it.
std::vector<Block> matching_blocks(const std::vector<int>& a, const std::vector<int>& b);
std::vector<Block> matching_blocks(const std::vector<std::string>& a, const std::vector<std::string>& b);
std::vector<Step> edit_steps(const std::vector<std::string>& a, const std::vector<std::string>& b);
// 2M/T; 1 for two empty sequences.
double ratio(std::string_view a, std::string_view b);
double ratio(const std::vector<std::string>& a, const std::vector<std::string>& b);

// 0..1: the likeness of the letters, or of the sounds when that is higher.
double similarity(std::string_view heard, std::string_view spelled);
// Similar enough to be a mishearing of the same word.
bool alike(std::string_view heard, std::string_view spelled);

}  // namespace ambrel::learning
