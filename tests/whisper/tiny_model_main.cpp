// whisper-tiny-model OUT: writes a tiny random model in the real file format (for end-to-end tests).
#include <fstream>
#include <iostream>

#include "whisper/tiny_model.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: whisper-tiny-model OUT.bin\n";
        return 2;
    }
    auto bytes = ambrel::whisper::test::tiny_model();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::cerr << "whisper-tiny-model: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
