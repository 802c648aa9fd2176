// WalkPrinter: the observer lodestar-update watches an update run with. It prints each file, each
// UPDATE, each precondition (type, its Name, Compare and Value as written and as substituted, and
// whether it holds), each command (its attributes as substituted, then its result), EXIT and the
// end of each file to `out`, indented by REDIRECT depth; on a terminal it draws a progress bar for
// downloads on `progress`. In a dry run it holds every command back.
// One thread (the updater's); the streams must outlive it.
#pragma once

#include <cstdio>
#include <string>

#include "updater/UpdateObserver.h"

namespace Lodestar::Tools {

class WalkPrinter : public NBoot::NXmlUpdater::IUpdateObserver {
public:
    WalkPrinter(std::FILE* out, std::FILE* progress, bool progressBar, bool dryRun)
        : out_(out), progress_(progress), progressBar_(progressBar), dryRun_(dryRun) {}

    void OnDocument(const std::wstring& source, int depth) override;
    void OnDownloadProgress(const std::wstring& url, std::uint64_t received, std::uint64_t total) override;
    void OnUpdate(std::size_t index) override;
    void OnPrecondition(const NBoot::NXmlUpdater::AttributeMap& attributes, bool satisfied,
                        NBoot::NXmlUpdater::CSubstitutionManager& substitutions) override;
    bool OnCommand(const std::wstring& name, const NBoot::NXmlUpdater::AttributeMap& attributes,
                   NBoot::NXmlUpdater::CSubstitutionManager& substitutions) override;
    void OnCommandResult(const std::wstring& name, bool ran, bool result) override;
    void OnExit(std::int32_t returnCode) override;
    void OnDocumentEnd(int depth, bool result) override;

    // Prints a line of the updater's own log (its failures), indented like the walk.
    void Diagnostic(const std::wstring& text);

private:
    void Line(int extraIndent, const std::wstring& text);
    void EndProgress();

    std::FILE* out_;
    std::FILE* progress_;
    bool progressBar_;
    bool dryRun_;
    int depth_ = 0;
    bool progressShown_ = false;
};

// `text` in double quotes, with '"' as \" and control characters as \xNN (backslashes, common in
// paths, stay as they are).
std::wstring Quoted(const std::wstring& text);

}  // namespace Lodestar::Tools
