// Method tables: how a script-callable native class maps exact, case-sensitive method names to its
// HandleJScriptFunc_<Name> members, and CheckParameters, the argument check every handler runs.
//
// A table is built once (a function-local static per class, or per instance where a class needs
// it) and only read afterwards, so lookups from the script thread need no lock. One hash lookup
// per call; names are looked up without building a string.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "script/ScriptVariable.h"

namespace Zentra::Script {

// Argument codes: a ScriptVariableType (required), kOptional + type (optional), kAnyKind.
inline constexpr std::uint32_t kOptional = 0x01000000;
inline constexpr std::uint32_t kAnyKind = 0xFF000000;

// True when `argv`/`argc` match the codes (see the rules in MethodTable.cpp). A refusal is also
// kept for this thread, for TakeArgumentRefusal; a check that passes forgets it.
bool CheckParameters(std::uint32_t argc, const ScriptVariable* argv, std::initializer_list<std::uint32_t> codes);

// What the last refusing CheckParameters of this thread expected and was given, as
// "expects (String, optional Bool) but was given (Int)", and forgets it; empty when the last check
// passed or the refusal was already taken. CDispWrapper makes it the script's error text.
std::wstring TakeArgumentRefusal();
// Forgets a refusal left by an earlier check, without handing it out.
void ForgetArgumentRefusal();

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::wstring_view s) const noexcept { return std::hash<std::wstring_view>{}(s); }
};

template <class Class>
class MethodTable {
public:
    using Handler = std::function<bool(Class*, ScriptVariable& result, int argc, const ScriptVariable* argv)>;
    using Member = bool (Class::*)(ScriptVariable& result, unsigned argc, const ScriptVariable* argv);

    MethodTable() = default;
    MethodTable(std::initializer_list<std::pair<const std::wstring, Handler>> entries) : map_(entries) {}

    // Binds a HandleJScriptFunc_ member.
    static Handler Bind(Member member) {
        return [member](Class* self, ScriptVariable& result, int argc, const ScriptVariable* argv) {
            return (self->*member)(result, static_cast<unsigned>(argc), argv);
        };
    }
    // Binds a member that takes one further constant after the usual three parameters.
    template <class Extra>
    static Handler Bind(bool (Class::*member)(ScriptVariable&, unsigned, const ScriptVariable*, Extra), Extra extra) {
        return [member, extra](Class* self, ScriptVariable& result, int argc, const ScriptVariable* argv) {
            return (self->*member)(result, static_cast<unsigned>(argc), argv, extra);
        };
    }

    void Add(std::wstring name, Handler handler) { map_[std::move(name)] = std::move(handler); }

    // Not found: false. Found: the handler's result.
    bool Dispatch(Class* self, const wchar_t* name, ScriptVariable& result, std::uint32_t argc,
                  const ScriptVariable* argv) const {
        const auto it = map_.find(std::wstring_view(name ? name : L""));
        if (it == map_.end()) return false;
        return it->second(self, result, static_cast<int>(argc), argv);
    }

    bool Contains(std::wstring_view name) const { return map_.find(name) != map_.end(); }

private:
    std::unordered_map<std::wstring, Handler, NameHash, std::equal_to<>> map_;
};

}  // namespace Zentra::Script

// Entry for a method table: LS_METHOD(CClass, Name) binds CClass::HandleJScriptFunc_Name to L"Name".
#define LS_METHOD(Class, Name) \
    { L## #Name, ::Zentra::Script::MethodTable<Class>::Bind(&Class::HandleJScriptFunc_##Name) }
