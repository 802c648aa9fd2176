/*
 * Strips the dynamic loader's environment variables from this process's environment and reports
 * whether any remain.
 */
#include "platform/process/SafeLibrarySearch.h"

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace Lodestar::Process {
namespace {

// Variables that make the loader take libraries, audit modules or character-set converters from
// places of the caller's choosing.
constexpr std::string_view kLoaderVariables[] = {
    "LD_PRELOAD",        "LD_LIBRARY_PATH", "LD_AUDIT",        "LD_ORIGIN_PATH", "LD_PROFILE",
    "LD_PROFILE_OUTPUT", "LD_DEBUG_OUTPUT", "LD_DYNAMIC_WEAK", "LD_SHOW_AUXV",   "GCONV_PATH",
};

}  // namespace

bool IsLoaderVariable(std::string_view name) {
    for (const auto v : kLoaderVariables)
        if (name == v) return true;
    return false;
}

bool EnableSafeLibrarySearch() {
    try {
        std::vector<std::string> found;
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            const std::string_view entry(*e);
            // An entry without '=' is taken whole as its name.
            const std::string_view name = entry.substr(0, entry.find('='));
            if (IsLoaderVariable(name)) found.emplace_back(name);
        }
        // Names are gathered first and removed afterwards, because unsetenv changes the environ
        // array being walked above.
        for (const auto& name : found)
            if (::unsetenv(name.c_str()) != 0) return false;
        // Checks again by name, so true means that none of the listed variables is left.
        for (const auto v : kLoaderVariables)
            if (std::getenv(std::string(v).c_str()) != nullptr) return false;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace Lodestar::Process
