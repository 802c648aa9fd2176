/*
 * Resolves paths through the dynamic loader: the link map of a dlopen handle, or the link map of
 * the object holding LoggerModulePath, with the executable's path as the fallback. The name
 * helpers split those paths.
 */
#include "support/logbackends/ModuleNames.h"

#include <dlfcn.h>
#include <link.h>

#include "platform/files/FilePath.h"
#include "platform/text/Utf.h"

#ifndef LODESTAR_VERSION_TEXT
#define LODESTAR_VERSION_TEXT "0.0.0"
#endif

namespace ETWLogging::internal {

std::wstring ProcessFilePath() { return Lodestar::Files::CurrentExecutablePath().value_or(std::wstring()); }

std::wstring ModuleFilePath(void* module) {
    if (module == nullptr) return {};
    link_map* map = nullptr;
    // Any failure, or a link map without a name, gives "" rather than an error.
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return {};
    return Lodestar::Text::Utf8ToWide(map->l_name);
}

std::wstring LoggerModulePath() {
    Dl_info info{};
    link_map* map = nullptr;
    // The main program's link map has an empty l_name, which is why an empty name falls through to
    // the executable's path.
    if (::dladdr1(reinterpret_cast<void*>(&LoggerModulePath), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) !=
            0 &&
        map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0')
        return Lodestar::Text::Utf8ToWide(map->l_name);
    return ProcessFilePath();  // the code is part of the main program
}

std::wstring FileNameOf(const std::wstring& path) {
    const auto parts = Lodestar::Files::SplitPath(path);
    return parts.name + parts.extension;
}

std::wstring BaseNameOf(const std::wstring& path) { return Lodestar::Files::SplitPath(path).name; }

std::wstring BuildVersion() { return Lodestar::Text::Utf8ToWide(LODESTAR_VERSION_TEXT ".0"); }

}  // namespace ETWLogging::internal
