/*
 * Keeps the variable map and the registry of substitution types, and rewrites bracketed tokens by
 * handing the inner text of each token to Resolve, which picks either a variable or a type.
 */
#include "updater/SubstitutionManager.h"

#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {

CSubstitutionManager::CSubstitutionManager() = default;
CSubstitutionManager::~CSubstitutionManager() = default;

bool CSubstitutionManager::RegisterSubstitution(const wchar_t* name, SubstitutionFactory factory) {
    return types_.Register(name, factory, L"substitution already exists");
}

bool CSubstitutionManager::SetVariable(const std::wstring& name, const std::wstring& value) {
    // A repeated name overwrites the earlier value, and the call cannot fail.
    variables_.insert_or_assign(name, value);
    return true;
}

bool CSubstitutionManager::GetVariable(const std::wstring& name, std::wstring& value) const {
    const auto it = variables_.find(name);
    if (it == variables_.end()) return false;
    value = it->second;
    return true;
}

// `token` is the text between the brackets.
std::wstring CSubstitutionManager::Resolve(const std::wstring& token) {
    // The first colon separates the type from its argument, so "REG:HKCU|a@b:c" calls type REG
    // with "HKCU|a@b:c"; with no colon, the whole token is a variable name.
    const std::size_t colon = token.find(L':');
    if (colon == std::wstring::npos) {
        const auto it = variables_.find(token);
        return it != variables_.end() ? it->second : std::wstring(kUnknownValue);
    }
    ISubstitution* type = types_.Find(token.substr(0, colon));
    if (type == nullptr) return kUnknownValue;
    return type->Substitute(token.substr(colon + 1), this);
}

bool CSubstitutionManager::Substitute(std::wstring& text) {
    std::size_t pos = text.rfind(L'[');
    int replacements = 0;
    while (pos != std::wstring::npos) {
        const std::size_t close = text.find(L']', pos);
        if (close == std::wstring::npos) {
            // An unmatched '[' stays; try the one before it.
            if (pos == 0) break;
            // Searching from pos - 1 keeps rfind from finding the same '[' again.
            pos = text.rfind(L'[', pos - 1);
            continue;
        }
        if (++replacements > kMaxReplacements || text.size() > kMaxTextLength) {
            UPD_LOG(kUpdaterLevelFailure, L"Substitution stopped after %d replacements: %s", replacements - 1,
                    text.substr(0, 256));
            return false;
        }
        // For "[A:[b]]", the inner "[b]" at index 3 is replaced first, say by "x"; rfind from 3
        // then finds the '[' at 0 and resolves "A:x".
        text.replace(pos, close - pos + 1, Resolve(text.substr(pos + 1, close - pos - 1)));
        pos = text.rfind(L'[', pos);
    }
    return true;
}

}  // namespace NBoot::NXmlUpdater
