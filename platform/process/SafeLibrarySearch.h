// Safe library search: what SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) gives a Windows
// program, for a program started by installers with whatever environment they have.
//
// On Linux the places a program takes libraries from besides the system's own are named by the
// dynamic loader's environment variables (LD_PRELOAD, LD_LIBRARY_PATH, LD_AUDIT and their
// relatives). EnableSafeLibrarySearch removes every one of them from this process's environment,
// so that no library a user planted that way reaches a program this process starts (the children
// inherit the environment) or a library it loads by name later through a fresh loader. Libraries
// the program loads itself it loads by full path from the system folder. It cannot undo what the
// loader already did for this process before main (glibc ignores those variables for set-user-id
// programs anyway).
//
// Returns false when the environment cannot be changed (then the caller stops, as a Windows
// program does when the call fails). Call it first thing in main, before other threads exist
// (it changes the environment). Nothing throws.
#pragma once

#include <string_view>

namespace Lodestar::Process {

bool EnableSafeLibrarySearch();

// True when `name` is one of the loader variables EnableSafeLibrarySearch removes.
bool IsLoaderVariable(std::string_view name);

}  // namespace Lodestar::Process
