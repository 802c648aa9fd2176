/*
 * Converts script values between ScriptVariable and COM VARIANT and manages what they own. A
 * String owns a BSTR allocated here and freed by Reset, so copies allocate a new BSTR, while moves
 * hand the pointer over and leave the source Empty. An Object holds a shared_ptr. An incoming
 * dispatch becomes the native object behind it when it exposes IGetScriptableObject, and a
 * dispatch wrapper otherwise. Kinds that cannot be converted are logged and left Empty.
 */
#include "script/ScriptVariable.h"

#include <cstring>
#include <utility>

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "script/DispWrapper.h"
#include "script/ScriptableObjectDispatchWrapper.h"
#include "support/logging/Log.h"

namespace Zentra::Script {
namespace {

constexpr const char* kFile = "ScriptVariable";

}  // namespace

// A null text becomes an empty BSTR rather than a null one.
ScriptVariable::ScriptVariable(const wchar_t* text) : kind(String), bstrVal(SysAllocString(text ? text : L"")) {}

ScriptVariable::ScriptVariable(std::shared_ptr<IScriptableObject> object)
    : kind(Object), bstrVal(nullptr), objectVal(std::move(object)) {}

// The construction flag only chooses which log message an unknown kind produces.
ScriptVariable::ScriptVariable(const ScriptVariable& other) : bstrVal(nullptr) { CopyFrom(other, true); }

ScriptVariable::ScriptVariable(ScriptVariable&& other) noexcept
    : kind(other.kind), bstrVal(nullptr), objectVal(std::move(other.objectVal)) {
    // Takes the BSTR pointer over without allocating; clearing the source afterwards keeps its
    // destructor from freeing the moved string.
    std::memcpy(static_cast<void*>(&bstrVal), &other.bstrVal, sizeof(bstrVal));
    other.kind = Empty;
    other.bstrVal = nullptr;
}

ScriptVariable& ScriptVariable::operator=(const ScriptVariable& other) {
    if (this != &other) {
        // Frees this value's own BSTR before copying. The self-assignment check keeps Reset from
        // freeing the source.
        Reset();
        CopyFrom(other, false);
    }
    return *this;
}

ScriptVariable& ScriptVariable::operator=(ScriptVariable&& other) noexcept {
    if (this != &other) {
        Reset();
        kind = other.kind;
        std::memcpy(static_cast<void*>(&bstrVal), &other.bstrVal, sizeof(bstrVal));
        objectVal = std::move(other.objectVal);
        other.kind = Empty;
        other.bstrVal = nullptr;
    }
    return *this;
}

ScriptVariable::~ScriptVariable() { Reset(); }

void ScriptVariable::Reset() {
    // Only a String owns bstrVal, so other kinds never free it.
    if (kind == String) SysFreeString(bstrVal);
    bstrVal = nullptr;
    objectVal.reset();
    kind = Empty;
}

std::wstring_view ScriptVariable::Text() const {
    if (kind != String || bstrVal == nullptr) return {};
    // A BSTR may hold embedded NULs, so text after the first one is not seen.
    return std::wstring_view(bstrVal);  // up to the first NUL
}

void ScriptVariable::CopyFrom(const ScriptVariable& other, bool construction) {
    switch (other.kind) {
    case String:
        kind = String;
        // A null source BSTR stays null rather than becoming empty.
        bstrVal = other.bstrVal ? SysAllocString(other.bstrVal) : nullptr;
        break;
    case Bool:
        kind = Bool;
        boolVal = other.boolVal;
        break;
    case Int:
        kind = Int;
        intVal = other.intVal;
        break;
    case Object:
        kind = Object;
        objectVal = other.objectVal;
        break;
    default:
        if (construction) {
            LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::Script::ScriptVariable::ScriptVariable",
                      L"Copy constructor called with unknown ScriptVariableType: %d", static_cast<int>(other.kind));
        } else {
            LS_LOG_AT(ETWLogging::kLevelWarning, kFile,
                      "Zentra::Script::ScriptVariable::operator =", L"Unknown ScriptVariableType: %d",
                      static_cast<int>(other.kind));
        }
        break;
    }
}

ScriptVariable& ScriptVariable::operator=(const VARIANT& v) {
    // Resetting first frees any earlier BSTR, so a vt that is not handled leaves the value Empty.
    Reset();
    switch (v.vt) {
    // VT_I2, VT_I4 and VT_INT all become Int; for example, a VT_I2 of -5 becomes Int -5.
    case VT_I2:
        kind = Int;
        intVal = v.iVal;
        break;
    case VT_I4:
        kind = Int;
        intVal = v.lVal;
        break;
    case VT_INT:
        kind = Int;
        intVal = v.intVal;
        break;
    case VT_BSTR:
        kind = String;
        bstrVal = v.bstrVal ? SysAllocString(v.bstrVal) : nullptr;
        break;
    case VT_BOOL:
        kind = Bool;
        // Any nonzero counts as true, not only VARIANT_TRUE.
        boolVal = v.boolVal != 0;
        break;
    case VT_DISPATCH: {
        if (v.pdispVal == nullptr) {
            // A null dispatch pointer becomes an Object whose every call fails.
            kind = Object;
            objectVal = std::make_shared<CScriptableObjectDispatchWrapper>(nullptr);
            break;
        }
        Lodestar::Com::ComPtr<IGetScriptableObject> native;
        // An object that exposes IGetScriptableObject gives back its own IScriptableObject, which
        // is used directly rather than wrapping the dispatch again.
        if (SUCCEEDED(v.pdispVal->QueryInterface(IID_IGetScriptableObject, native.put_void())) && native) {
            std::shared_ptr<IScriptableObject> object;
            native->GetScriptableObject(&object);
            kind = Object;
            objectVal = std::move(object);
        } else {
            kind = Object;
            objectVal = std::make_shared<CScriptableObjectDispatchWrapper>(v.pdispVal);
        }
        break;
    }
    default:
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile,
                  "Zentra::Script::ScriptVariable::operator =", L"Unknown VariantType: %d", static_cast<int>(v.vt));
        break;
    }
    return *this;
}

void ScriptVariable::ConvertToVariant(VARIANT* out, const ScriptVariable& value) {
    if (out == nullptr) return;
    // An unknown kind leaves the VARIANT as VT_EMPTY. The caller owns the fresh BSTR or the
    // detached dispatch reference put into out.
    VariantInit(out);
    switch (value.kind) {
    case String:
        out->vt = VT_BSTR;
        out->bstrVal = value.bstrVal ? SysAllocString(value.bstrVal) : nullptr;
        break;
    case Bool:
        out->vt = VT_BOOL;
        out->boolVal = value.boolVal ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case Int:
        // Every Int goes out as VT_INT, whatever VT it came in as.
        out->vt = VT_INT;
        out->intVal = value.intVal;
        break;
    case Object: {
        out->vt = VT_DISPATCH;
        out->pdispVal = Lodestar::Com::MakeComObject<CDispWrapper>(value.objectVal).Detach();
        break;
    }
    default:
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::Script::ScriptVariable::ConvertToVariant",
                  L"Unknown ScriptVariableType: %d", static_cast<int>(value.kind));
        break;
    }
}

}  // namespace Zentra::Script
