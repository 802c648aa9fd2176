// Zentra::PathHelpers: the placeholder expander used to find the host framework's libraries.
//
// The same single-pass expansion and the same built-in keys as Mantle::CommonReplacements, plus
// $(PlinthHost.InstallDir): the string value "Install Dir" (or "Install Dir32" in a 32-bit process
// on a 64-bit system) of HKEY_LOCAL_MACHINE\SOFTWARE\VELTRA\PLINTH, read through RegistryAPI. No
// extra values and no counters: a key missing from the table, or one whose value is empty or
// unreadable, stays in the text.
//
// Services are injected through the constructor (null: the defaults). The table is shared and
// read-only; an object may be used from one thread at a time. Expand always returns true; only
// std::bad_alloc escapes.
#pragma once

#include <memory>
#include <string>

#include "support/placeholders/OSInfoProxy.h"
#include "support/placeholders/RegistryAPI.h"
#include "support/placeholders/ShlObjAPI.h"

namespace Zentra {

class PathHelpers {
public:
    explicit PathHelpers(std::shared_ptr<Mantle::ShlObjAPI> shell = nullptr,
                         std::shared_ptr<Mantle::OSInfoProxy> osInfo = nullptr,
                         std::shared_ptr<Mantle::RegistryAPI> registry = nullptr);
    virtual ~PathHelpers();

    virtual bool Expand(std::wstring& text);

    struct Impl {
        std::shared_ptr<Mantle::ShlObjAPI> shell;
        std::shared_ptr<Mantle::OSInfoProxy> osInfo;
        std::shared_ptr<Mantle::RegistryAPI> registry;
    };

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace Zentra
