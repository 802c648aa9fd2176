// The COM runtime's lookup of classes registered on disk: the key
// HKEY_CLASSES_ROOT\CLSID\{guid}\InprocServer32, whose default value (REG_SZ or REG_EXPAND_SZ)
// names a shared object exporting
//   extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
// CoGetClassObject and CoCreateInstance consult it after the in-process class table.
//
// InstallComClassResolver hands ResolveRegisteredClass to the COM runtime; the module calls it once
// when it is loaded and each tool at the start of main (idempotent, any thread). Libraries stay
// loaded for the rest of the process, as in-process servers do; the table of loaded libraries is
// locked. Results: the class object's HRESULT, REGDB_E_CLASSNOTREG when the class is not
// registered, CO_E_DLLNOTFOUND when the library cannot be loaded, CO_E_ERRORINDLL when it has no
// DllGetClassObject. Nothing throws.
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/com/Guid.h"

inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9);

namespace Lodestar::Registry {

void InstallComClassResolver();
HRESULT ResolveRegisteredClass(REFCLSID clsid, REFIID iid, void** object);

}  // namespace Lodestar::Registry
