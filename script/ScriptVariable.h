// ScriptVariable: the value that crosses between native code and the script.
//
// Five kinds: Empty, String (an owned BSTR), Bool, Int (32-bit) and Object (a shared
// IScriptableObject). Strings are copied up to their first NUL; objects are shared. Conversions to
// and from VARIANT follow Automation: a script number that is not a 32-bit integer, null and
// undefined arrive as Empty, with a level-2 diagnostic. Not synchronised: copy a value to hand it
// to another thread. Nothing here throws (a failed string allocation leaves a null String).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com/Variant.h"
#include "script/ScriptableObject.h"

namespace Zentra::Script {

enum ScriptVariableType : std::int32_t {
    Empty = 0,
    String = 1,
    Bool = 2,
    Int = 3,
    Object = 4,
};

struct ScriptVariable {
    ScriptVariableType kind = Empty;
    union {
        BSTR bstrVal;
        bool boolVal;
        std::int32_t intVal;
    };
    std::shared_ptr<IScriptableObject> objectVal;

    ScriptVariable() : bstrVal(nullptr) {}
    ScriptVariable(const wchar_t* text);
    ScriptVariable(const std::wstring& text) : ScriptVariable(text.c_str()) {}
    ScriptVariable(bool value) : kind(Bool), bstrVal(nullptr) { boolVal = value; }
    ScriptVariable(std::int32_t value) : kind(Int), bstrVal(nullptr) { intVal = value; }
    ScriptVariable(std::shared_ptr<IScriptableObject> object);

    ScriptVariable(const ScriptVariable& other);
    ScriptVariable(ScriptVariable&& other) noexcept;
    ScriptVariable& operator=(const ScriptVariable& other);
    ScriptVariable& operator=(ScriptVariable&& other) noexcept;
    ScriptVariable& operator=(const VARIANT& variant);
    virtual ~ScriptVariable();

    // Releases the payload and sets the kind to Empty.
    void Reset();

    // The text of a String (empty for a null BSTR or another kind), up to the first NUL.
    std::wstring_view Text() const;

    // Fills `out` (zeroed first); the caller clears it with VariantClear.
    static void ConvertToVariant(VARIANT* out, const ScriptVariable& value);

private:
    void CopyFrom(const ScriptVariable& other, bool construction);
};

}  // namespace Zentra::Script
