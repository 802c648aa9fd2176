// IScriptableObject: the one entry point through which the script calls native objects and native
// code calls script objects; IGetScriptableObject: how a dispatch object that wraps a native
// object hands the very same object back.
//
// Objects are shared (std::shared_ptr). Execute runs on the script host thread; a false return is
// a failed call in the script. Implementations never throw out of Execute.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/com/Unknown.h"

namespace Zentra::Script {

struct ScriptVariable;

class IScriptableObject {
public:
    virtual ~IScriptableObject() = default;
    // `name` may be null (treated as the empty name); `argv` holds `argc` values in the order the
    // script wrote them and is null when `argc` is 0; `result` stays Empty when there is none.
    virtual bool Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc,
                         const ScriptVariable* argv) = 0;
};

// {FF81F03F-6522-4A89-AB48-36D426C370AE}
inline constexpr IID IID_IGetScriptableObject{
    0xFF81F03F, 0x6522, 0x4A89, {0xAB, 0x48, 0x36, 0xD4, 0x26, 0xC3, 0x70, 0xAE}};

struct IGetScriptableObject : IUnknown {
    virtual HRESULT GetScriptableObject(std::shared_ptr<IScriptableObject>* object) = 0;

protected:
    ~IGetScriptableObject() = default;
};

}  // namespace Zentra::Script
