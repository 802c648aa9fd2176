// Test support: a fresh temporary directory used as LODESTAR_ROOT for the life of the object, so
// every folder the system uses lands in the sandbox. Restores the previous value and removes the
// directory afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace Lodestar::Testing {

class TempRoot {
public:
    TempRoot() {
        if (const char* old = std::getenv("LODESTAR_ROOT")) previous_ = old;
        std::string pattern = (std::filesystem::temp_directory_path() / "lodestar-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        setenv("LODESTAR_ROOT", path_.c_str(), 1);
    }
    ~TempRoot() {
        if (previous_) {
            setenv("LODESTAR_ROOT", previous_->c_str(), 1);
        } else {
            unsetenv("LODESTAR_ROOT");
        }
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
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

}  // namespace Lodestar::Testing
