// IUpdateObserver: lets a client of the updater watch a run as it happens and hold commands back
// (lodestar-update prints the walk and offers a dry run). Every operation has a default that does
// nothing (OnCommand: run it). The updater calls it on its own thread, during the run; the
// observer must outlive the runs it watches and must not start another run from a callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "updater/AttributeMap.h"

namespace NBoot::NXmlUpdater {

class CSubstitutionManager;

class IUpdateObserver {
public:
    virtual ~IUpdateObserver() = default;

    // An update file is about to be fetched (`source` is the URL) or processed from memory
    // (`source` empty). `depth` is 1 for the outermost file, 2 inside its first REDIRECT, ...
    virtual void OnDocument(const std::wstring& source, int depth) {}
    // Bytes of the update file received so far, of `total`.
    virtual void OnDownloadProgress(const std::wstring& url, std::uint64_t received, std::uint64_t total) {}
    // The `index`-th UPDATE element (from 1) of the current file.
    virtual void OnUpdate(std::size_t index) {}
    // A PRECONDITION was evaluated; the manager lets the observer show what its texts stood for.
    virtual void OnPrecondition(const AttributeMap& attributes, bool satisfied, CSubstitutionManager& substitutions) {}
    // A command is about to run; answering false skips it as if it had succeeded.
    virtual bool OnCommand(const std::wstring& name, const AttributeMap& attributes,
                           CSubstitutionManager& substitutions) {
        return true;
    }
    // A command ran (`ran` false: it was skipped) with this result.
    virtual void OnCommandResult(const std::wstring& name, bool ran, bool result) {}
    // An EXIT element ended the file with this code.
    virtual void OnExit(std::int32_t returnCode) {}
    // The current file's processing ended.
    virtual void OnDocumentEnd(int depth, bool result) {}
};

}  // namespace NBoot::NXmlUpdater
