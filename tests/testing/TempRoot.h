// Test support: a fresh temporary directory used as LODESTAR_ROOT for the life of the object, so
// every folder the system uses lands in the sandbox. Restores the previous value and removes the
// directory afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/testing/ScopedEnv.h"

namespace Lodestar::Testing {

class TempRoot {
public:
    TempRoot() : path_(MakeFolder()), root_("LODESTAR_ROOT", path_.string()) {}
    ~TempRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    // Writes `content` to `relative` under the root, creating folders; returns the full path.
    std::filesystem::path Write(const std::filesystem::path& relative, const std::string& content) const {
        const auto full = path_ / relative;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }

private:
    static std::filesystem::path MakeFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lodestar-test-XXXXXX").string();
        return mkdtemp(pattern.data());
    }

    std::filesystem::path path_;
    ScopedEnv root_;  // LODESTAR_ROOT, restored to its previous value with the object
};

}  // namespace Lodestar::Testing
