// Time of the learning rule on the largest box the watcher reads (200000 characters), against
// the time on a small box: the rule compares words and aligns only the differing middle.
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "learning/learn.h"
#include "learning/word_list.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace learning = ambrel::learning;

constexpr std::size_t MAX_CHARS = 200000;

std::string prose(std::size_t chars, unsigned seed) {
    static const std::vector<std::string> vocab = {
        "the",    "report", "team",   "meeting", "send", "file",  "today",  "tomorrow", "budget",
        "plan",   "and",    "to",     "of",      "we",   "will",  "review", "numbers",  "with",
        "please", "call",   "office", "next",    "week", "about", "it",     "a"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < chars) {
        s += vocab[rng() % vocab.size()];
        s += rng() % 12 == 0 ? ". " : " ";
    }
    return s;
}

double ms_of(const std::function<void()>& fn, int reps) {
    auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i) fn();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / reps;
}

}  // namespace

int main() {
    auto words = learning::read_word_list_file(std::string(AMBREL_SOURCE_DIR) + "/resources/words.txt");
    const std::string pasted = "Please send it to Kester fin today.";
    const std::string fixed = "Please send it to Kestrafin today.";

    auto case_of = [&](std::size_t chars) {
        std::string doc = prose(chars, 7);
        std::size_t mid = doc.find(' ', doc.size() / 2) + 1;  // between two words
        std::string before = doc.substr(0, mid) + pasted + " " + doc.substr(mid);
        std::string now = doc.substr(0, mid) + fixed + " " + doc.substr(mid);
        return std::pair{before, now};
    };
    auto [small_before, small_now] = case_of(200);
    auto [big_before, big_now] = case_of(MAX_CHARS - pasted.size());

    std::size_t learned = 0;
    double small_ms =
        ms_of([&] { learned += learning::learn(pasted, small_before, small_now, {}, words).size(); }, 200);
    double big_ms =
        ms_of([&] { learned += learning::learn(pasted, big_before, big_now, {}, words).size(); }, 10);

    // The person edited near both ends of the box: the whole text is the middle to align.
    std::string wide_now = "Hi. " + big_now + " Bye.";
    std::string wide_before = "Hello. " + big_before + " Cheers.";
    double wide_ms = ms_of([&] { learning::learn(pasted, wide_before, wide_now, {}, words); }, 3);

    // The pasted words were changed by the app: found by the loose match over the whole box.
    std::string loose_before = big_before;
    loose_before.replace(loose_before.find(pasted), pasted.size(), "Please send it to Kester fin 2day.");
    double loose_ms = ms_of([&] { learning::learn(pasted, loose_before, big_now, {}, words); }, 3);

    std::printf("learn, box of %zu chars: %.3f ms\n", small_before.size(), small_ms);
    std::printf("learn, box of %zu chars, one fix: %.3f ms (%.0fx the small box)\n", big_before.size(),
                big_ms, big_ms / small_ms);
    std::printf("learn, box of %zu chars, edited at both ends: %.1f ms\n", wide_before.size(), wide_ms);
    std::printf("learn, box of %zu chars, pasted words changed by the app: %.1f ms\n", loose_before.size(),
                loose_ms);
    std::printf("(%zu items learned in %d runs)\n", learned, 210);
    return 0;
}
