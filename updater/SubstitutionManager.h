// CSubstitutionManager: the updater's variables and the substitution types, and the scan that
// rewrites "[name]" and "[TYPE:argument]" tokens in every attribute an update file's handlers use.
//
// Variables: names and values are wide text, names compared exactly. Types: registered by name
// (exact), owned here. The scan runs from the last '[' leftwards and, after each replacement,
// resumes at the last '[' at or before the token's start, so tokens inside an argument are
// resolved first and a replacement that begins with '[' is examined again. An unknown variable
// or type, and every failure inside a type, become "!UNKNOWN".
//
// A replacement that keeps reproducing tokens (a variable whose value names itself) would be
// examined forever: after kMaxReplacements replacements in one text, or once the text grows past
// kMaxTextLength characters, the scan stops, logs "Substitution stopped after %d replacements: %s"
// and answers false, which every caller treats as a failed substitution.
//
// Ownership: owns its types; shared by the updater, its precondition and command managers.
// Threads: one at a time (the updater's thread). Failures are logged to the updater log.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "updater/HandlerRegistry.h"
#include "updater/Substitution.h"

namespace NBoot::NXmlUpdater {

class CSubstitutionManager {
public:
    static constexpr int kMaxReplacements = 10000;
    static constexpr std::size_t kMaxTextLength = 1u << 20;

    CSubstitutionManager();
    virtual ~CSubstitutionManager();
    CSubstitutionManager(const CSubstitutionManager&) = delete;
    CSubstitutionManager& operator=(const CSubstitutionManager&) = delete;

    // False with "invalid factory" (no factory), "invalid argument" (no name) or "substitution
    // already exists" (level 1).
    bool RegisterSubstitution(const wchar_t* name, SubstitutionFactory factory);
    // Rewrites `text` in place; false only when the scan had to stop (see above).
    bool Substitute(std::wstring& text);

    bool SetVariable(const std::wstring& name, const std::wstring& value);
    bool GetVariable(const std::wstring& name, std::wstring& value) const;
    const std::map<std::wstring, std::wstring>& Variables() const { return variables_; }

private:
    std::wstring Resolve(const std::wstring& token);

    std::map<std::wstring, std::wstring> variables_;
    CHandlerRegistry<ISubstitution> types_;
};

}  // namespace NBoot::NXmlUpdater
