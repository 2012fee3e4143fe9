// Where the tests find the smallest instruct checkpoint: $AMBREL_LM_MODEL, else its snapshot in the
// model hub's cache ($HF_HOME/hub or ~/.cache/huggingface/hub, the one refs/main names).
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace ambrel::lm::test {

inline std::string model_dir() {
    if (const char* given = std::getenv("AMBREL_LM_MODEL")) return given;
    std::string hub;
    if (const char* hf = std::getenv("HF_HOME"))
        hub = std::string(hf) + "/hub";
    else if (const char* home = std::getenv("HOME"))
        hub = std::string(home) + "/.cache/huggingface/hub";
    const std::string repo = hub + "/models--HuggingFaceTB--SmolLM2-135M-Instruct";
    std::ifstream ref(repo + "/refs/main");
    std::string hash;
    if (!(ref >> hash)) return "";
    return repo + "/snapshots/" + hash;
}

}  // namespace ambrel::lm::test
