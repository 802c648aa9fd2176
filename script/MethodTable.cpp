/*
 * Checks script-call arguments against a list of codes and keeps a per-thread description of the
 * last refusal. CheckParameters runs Matches; on a mismatch, Refuse writes the refusal text into
 * tRefusal. TakeArgumentRefusal hands that text out and clears it, and a passing check clears it
 * too.
 */
#include "script/MethodTable.h"

#include <utility>

namespace Zentra::Script {
namespace {

// Thread-local, so checks running on different threads never overwrite each other's refusal.
thread_local std::wstring tRefusal;

const wchar_t* KindName(std::int32_t kind) {
    switch (kind) {
    case Empty:
        return L"Empty";
    case String:
        return L"String";
    case Bool:
        return L"Bool";
    case Int:
        return L"Int";
    case Object:
        return L"Object";
    default:
        return L"?";
    }
}

// An empty code list accepts anything. Arguments beyond the last code are never checked. Example:
// codes {String, kOptional|Bool} with one String passes at the second code, while (String, Int)
// fails because Int is not Bool.
bool Matches(std::uint32_t argc, const ScriptVariable* argv, std::initializer_list<std::uint32_t> codes) {
    if (codes.size() == 0) return true;
    if ((argc != 0 && argv == nullptr) || (argc == 0 && argv != nullptr)) return false;
    std::uint32_t i = 0;
    for (const std::uint32_t code : codes) {
        // Returns at the first code past the given arguments, so only that code decides; later
        // codes are not looked at.
        if (argv == nullptr || i >= argc) {
            // Out of arguments: passes exactly when this code is optional (bit 24) or any-kind.
            return (code & kOptional) != 0;
        }
        // A top byte of 0xFF matches any kind. Otherwise the low 24 bits must equal the kind, even
        // for an optional code whose argument is present.
        if ((code >> 24) != 0xFF && static_cast<std::int32_t>(code & 0x00FFFFFF) != argv[i].kind) return false;
        ++i;
    }
    return true;
}

// Lists the codes first, then the kinds actually given; kinds KindName does not know are shown as
// "?".
void Refuse(std::uint32_t argc, const ScriptVariable* argv, std::initializer_list<std::uint32_t> codes) {
    std::wstring text = L"expects (";
    bool first = true;
    for (const std::uint32_t code : codes) {
        if (!first) text += L", ";
        first = false;
        if ((code >> 24) == 0xFF) {
            text += L"any";
            continue;
        }
        if ((code & kOptional) != 0) text += L"optional ";
        text += KindName(static_cast<std::int32_t>(code & 0x00FFFFFF));
    }
    text += L") but was given (";
    for (std::uint32_t i = 0; argv != nullptr && i < argc; ++i) {
        if (i != 0) text += L", ";
        text += KindName(argv[i].kind);
    }
    text += L")";
    tRefusal = std::move(text);
}

}  // namespace

bool CheckParameters(std::uint32_t argc, const ScriptVariable* argv, std::initializer_list<std::uint32_t> codes) {
    const bool ok = Matches(argc, argv, codes);
    if (!ok) {
        Refuse(argc, argv, codes);
    } else if (!tRefusal.empty()) {
        tRefusal.clear();
    }
    return ok;
}

std::wstring TakeArgumentRefusal() { return std::exchange(tRefusal, std::wstring()); }

void ForgetArgumentRefusal() {
    if (!tRefusal.empty()) tRefusal.clear();
}

}  // namespace Zentra::Script
