// Names the back ends write about the running code: the process's executable, the module a handle
// stands for, the module that holds the logger, and their base names.
//
// Pure reads of /proc and the loader's tables; any thread; nothing throws but std::bad_alloc.
#pragma once

#include <string>

namespace ETWLogging::internal {

// Full path of the process's executable ("" when unknown).
std::wstring ProcessFilePath();
// Full path of the shared object `module` (a dlopen handle) stands for; "" when it is null or not
// a handle.
std::wstring ModuleFilePath(void* module);
// Full path of the file (executable or shared object) that contains this code.
std::wstring LoggerModulePath();
// The file name without folders ("liblodestar.so" from "/opt/x/liblodestar.so").
std::wstring FileNameOf(const std::wstring& path);
// The file name without folders and extension ("lodestar-host" from ".../lodestar-host",
// "VxInst" from "...\VxInst.exe").
std::wstring BaseNameOf(const std::wstring& path);
// The version of this build as "major.minor.patch.0".
std::wstring BuildVersion();

}  // namespace ETWLogging::internal
