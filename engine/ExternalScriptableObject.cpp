/*
 * Serves the script's lookups on "external" from a name-keyed table that SetMember inserts into or
 * overwrites; arguments play no part.
 */
#include "engine/ExternalScriptableObject.h"

namespace Zentra::Analytics {

bool CExternalScriptableObject::Execute(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t,
                                        const Script::ScriptVariable*) {
    // A null name is searched as the empty string.
    const auto it = members_.find(std::wstring_view(name ? name : L""));
    if (it == members_.end()) {
        result = Script::ScriptVariable();
        return false;
    }
    result = it->second;
    return true;
}

void CExternalScriptableObject::SetMember(const std::wstring& name, const Script::ScriptVariable& value) {
    members_[name] = value;
}

}  // namespace Zentra::Analytics
