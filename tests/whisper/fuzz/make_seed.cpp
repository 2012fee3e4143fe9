// Writes the fuzzer's starting file: the smallest complete model (width 1, f32, few words).
#include <cstdio>

#include "whisper/tiny_model.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    ambrel::whisper::test::TinySpec s;
    s.n_state = 1;
    s.matrix_type = 0;
    s.vocab_words = 300;
    auto b = ambrel::whisper::test::tiny_model(s);
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) return 1;
    std::fwrite(b.data(), 1, b.size(), f);
    return std::fclose(f) == 0 ? 0 : 1;
}
