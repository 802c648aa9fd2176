// IScriptHost: what the engine host needs of a script host: add script text, call global script
// functions by name (Execute), publish the "external" object, shut down.
//
// Created, used and destroyed on the script host thread; owned by the engine host.
#pragma once

#include <memory>

#include "script/ScriptableObject.h"

namespace Zentra::Script {

class IScriptHost : public IScriptableObject {
public:
    // Parses and runs `text`; true when it parsed and the engine started and connected.
    virtual bool AddScript(const wchar_t* text) = 0;
    // Takes the "external" object; must be called before the first AddScript.
    virtual void SetExternal(std::shared_ptr<IScriptableObject> object) = 0;
    virtual void Close() = 0;
    virtual void SetVerifySignature(bool verify) = 0;
    // Whether the loaded script has a global named `name` that can be called.
    virtual bool HasFunction(const wchar_t* name) = 0;
};

}  // namespace Zentra::Script
