// CHandlerRegistry<Handler>: the handlers of one kind (substitution types, precondition types or
// commands) by exact name, owned here, as each of the updater's three managers keeps them.
//
// Registration fails, with a level-1 message in the updater log, for a missing factory ("invalid
// factory"), a missing name or handler ("invalid argument") or a name already taken (the caller's
// message, in which "%s" stands for the name). One thread at a time; nothing throws except
// std::bad_alloc.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {

template <class Handler>
class CHandlerRegistry {
public:
    using Factory = std::unique_ptr<Handler> (*)();

    bool Register(const wchar_t* name, Factory factory, const wchar_t* duplicateMessage) {
        if (factory == nullptr) {
            UPD_LOG(kUpdaterLevelFailure, L"invalid factory");
            return false;
        }
        return Register(name, factory(), duplicateMessage);
    }

    bool Register(const wchar_t* name, std::unique_ptr<Handler> handler, const wchar_t* duplicateMessage) {
        if (name == nullptr || !handler) {
            UPD_LOG(kUpdaterLevelFailure, L"invalid argument");
            return false;
        }
        if (handlers_.count(name) != 0) {
            UPD_LOG(kUpdaterLevelFailure, duplicateMessage, std::wstring(name));
            return false;
        }
        handlers_.emplace(name, std::move(handler));
        return true;
    }

    // The handler of that name, or null.
    Handler* Find(const std::wstring& name) const {
        const auto it = handlers_.find(name);
        return it != handlers_.end() ? it->second.get() : nullptr;
    }

private:
    std::map<std::wstring, std::unique_ptr<Handler>> handlers_;
};

}  // namespace NBoot::NXmlUpdater
