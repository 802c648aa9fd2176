// NBoot::NXmlUpdater::CUpdater: fetches an update file, a list of UPDATEs each guarded by
// PRECONDITIONs and carrying commands, and carries it out from top to bottom.
//
//   <UPDATEARRAY>
//     <UPDATE>
//       <PRECONDITIONARRAY>
//         <PRECONDITION Type="VER" Name="[FVER:[.]tool.exe]" Compare="LT">2.0</PRECONDITION>
//       </PRECONDITIONARRAY>
//       <UPDATECOMMANDS>
//         <SETVAR Key="x" Value="1"/>  <REDIRECT Location="https://..."/>  <EXIT ReturnCode="3"/>
//       </UPDATECOMMANDS>
//     </UPDATE>
//   </UPDATEARRAY>
//
// Element and attribute names are matched exactly. The first unsatisfied precondition skips its
// UPDATE; a PRECONDITION without Type, a failing command or a bad EXIT ends the run with false;
// EXIT ends it with true and its return code. What ran before a failure stays done.
//
// The updater owns a substitution manager (variables and substitution types, shared with the two
// other managers), a precondition manager and a command manager, all made by Initialize (a second
// Initialize replaces them, and every variable with them). Variables persist between runs. REDIRECT
// runs Update on this same updater for its Location; runs nest at most kMaxRunDepth deep, so a
// file that redirects to itself stops with "Update files nested too deeply (%d), not fetching %s".
//
// Ownership: owned by its client (through CUpdateWrapper in the "xmlUpdate" plugin); the event
// reporter and observer given to it must outlive it. Threads: one thread at a time; every call
// blocks until the downloads it starts are done. Failures are logged to the updater log and
// answered false; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "updater/CommandManager.h"
#include "updater/PreconditionManager.h"
#include "updater/RandomSource.h"
#include "updater/SubstitutionManager.h"
#include "updater/UpdateObserver.h"

namespace NBoot {
class XMLParser;
}

namespace NBoot::NXmlUpdater {

class IEventReporter;

// Services a client (or a test) may replace.
struct UpdaterOptions {
    RandomSource random;  // the CF precondition's numbers; null: SystemRandom
};

class CUpdater {
public:
    static constexpr int kMaxRunDepth = 16;

    explicit CUpdater(UpdaterOptions options = {});
    virtual ~CUpdater();
    CUpdater(const CUpdater&) = delete;
    CUpdater& operator=(const CUpdater&) = delete;

    // Makes the three managers and registers REDIRECT; `verify` makes Update check the update
    // file's signature before processing it. False with "failed to register redirect command".
    virtual bool Initialize(IEventReporter* reporter, bool verify);
    // Processes an update file held in memory. False before Initialize.
    virtual bool ProcessBuffer(const std::uint8_t* bytes, std::size_t length, std::int32_t& returnCode);
    // Downloads the update file at `url` and processes it.
    virtual bool Update(const std::wstring& url, std::int32_t& returnCode);
    virtual bool SetVariable(const std::wstring& name, const std::wstring& value);
    virtual bool GetVariable(const std::wstring& name, std::wstring& value);

    // The current substitution manager (never null; replaced by Initialize).
    std::shared_ptr<CSubstitutionManager> GetSubstitutionManager() const { return substitutions_; }
    // Watches the runs that follow; null stops watching.
    void SetObserver(IUpdateObserver* observer);

private:
    bool Process(const XMLParser& document, std::int32_t& returnCode);
    bool ProcessParsed(const std::uint8_t* bytes, std::size_t length, std::int32_t& returnCode);

    UpdaterOptions options_;
    std::shared_ptr<CSubstitutionManager> substitutions_;
    std::unique_ptr<CPreconditionManager> preconditions_;
    std::unique_ptr<CCommandManager> commands_;
    bool verify_ = false;
    IUpdateObserver* observer_ = nullptr;
    int depth_ = 0;  // runs in progress (a REDIRECT nests one)
};

}  // namespace NBoot::NXmlUpdater
