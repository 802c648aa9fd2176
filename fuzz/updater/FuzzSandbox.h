// Fuzz support: a scratch LODESTAR_ROOT for the life of the process, so that registry reads,
// known folders and the updater log stay out of the machine's own folders. The updater log's
// file is made a folder there, so messages cost no disk writes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace Lodestar::Fuzz {

inline void EnterSandbox(const char* program) {
    static const bool done = [program] {
        std::string pattern = (std::filesystem::temp_directory_path() / "lodestar-fuzz-XXXXXX").string();
        const char* root = ::mkdtemp(pattern.data());
        if (root == nullptr) std::abort();
        ::setenv("LODESTAR_ROOT", root, 1);
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(root) / "var/lib/Veltra" / program / "log.txt", ignored);
        return true;
    }();
    (void)done;
}

}  // namespace Lodestar::Fuzz
