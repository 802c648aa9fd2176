// Test support: how a test that runs a script writes down a value the script handed to native code
// (through a "Note(x)" method of its "external" object): a String in single quotes, an Int in
// decimal, a Bool as true or false, an Object as "object", and Empty (with null, undefined and
// other numbers) as "(empty)". Header only; users link lodestar_script.
#pragma once

#include <string>

#include "script/ScriptVariable.h"

namespace Lodestar::Testing {

inline std::wstring NoteOf(const Zentra::Script::ScriptVariable& value) {
    switch (value.kind) {
    case Zentra::Script::String:
        return L"'" + std::wstring(value.Text()) + L"'";
    case Zentra::Script::Int:
        return std::to_wstring(value.intVal);
    case Zentra::Script::Bool:
        return value.boolVal ? L"true" : L"false";
    case Zentra::Script::Object:
        return L"object";
    default:
        return L"(empty)";
    }
}

}  // namespace Lodestar::Testing
