// IAsyncScriptHost: runs the engine's script on a thread of its own and feeds it events.
//
// Initialize / InitializeFromContent start the script thread (the start entry point is called once
// there); PostEvent queues an event from any thread; Terminate stops the thread after its current
// script call (queued events stay for the next start). Calls other than PostEvent come from one
// controlling thread. Failures are false results with diagnostics; nothing throws.
#pragma once

#include <memory>
#include <string>

#include "script/ScriptHost.h"
#include "script/ScriptVariable.h"

namespace Zentra::Analytics {

class IAsyncScriptHost {
public:
    virtual bool Initialize(const wchar_t* scriptFile, const wchar_t* initializeEntryPoint,
                            const wchar_t* queueEntryPoint) = 0;
    virtual bool InitializeFromContent(const wchar_t* scriptContent, const wchar_t* initializeEntryPoint,
                                       const wchar_t* queueEntryPoint) = 0;
    virtual void PostEvent(const Script::ScriptVariable& event) = 0;
    virtual void Terminate() = 0;
    virtual bool Reserved() { return false; }
    virtual void AddObject(const std::wstring& name, std::shared_ptr<Script::IScriptableObject> object) = 0;
    virtual ~IAsyncScriptHost() = default;
    virtual bool IsInitialized() = 0;
    virtual std::unique_ptr<Script::IScriptHost> CreateScriptHost() = 0;
    virtual std::wstring GetScriptFileContent() = 0;
    // True on the script thread itself (whose calls can neither wait for that thread nor destroy
    // the host); any thread.
    virtual bool OnScriptThread() const = 0;
};

}  // namespace Zentra::Analytics
