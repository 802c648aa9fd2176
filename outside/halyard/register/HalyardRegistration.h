// Registering the client services platform stand-in as an in-process COM server: for both of its
// classes (the Halyard client and the generic cache), HKEY_CLASSES_ROOT\CLSID\{clsid} with a
// description as its default value and the subkey InprocServer32, whose default value (REG_SZ) is
// the server library's path and whose "ThreadingModel" is "Both".
//
// Functions of the registry layer; any thread. Results are Win32 codes (ERROR_SUCCESS on success);
// unregistering classes that are not registered succeeds. Nothing throws.
#pragma once

#include <string>

#include "platform/com/ComTypes.h"

namespace Lodestar::Halyard {

// The library name the build gives the server, found beside halyard-register.
inline constexpr const char* kServerLibraryName = "libhalyard.so";

DWORD RegisterServer(const std::wstring& serverPath);
DWORD UnregisterServer();

}  // namespace Lodestar::Halyard
