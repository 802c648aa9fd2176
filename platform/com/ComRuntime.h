// The COM runtime: per-thread initialisation and the class table behind CoGetClassObject and
// CoCreateInstance.
//
// CoInitializeEx counts per thread as Windows does: the first call fixes the thread's apartment
// mode (S_OK), further calls in the same mode answer S_FALSE and must be balanced too, a call in
// the other mode answers RPC_E_CHANGED_MODE and is not counted. Each successful call (S_OK or
// S_FALSE) is balanced by one CoUninitialize on the same thread.
//
// Classes are found first in the in-process table (CoRegisterClassObject), then through the class
// resolver installed by the registry layer (classes registered on disk). The table is process-wide
// and locked; class objects are called without the lock held.
#pragma once

#include <cstddef>

#include "platform/com/Unknown.h"

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;

HRESULT CoInitializeEx(void* reserved, DWORD coInit);
HRESULT CoInitialize(void* reserved);  // apartment-threaded
void CoUninitialize();

// Registers a class object (normally an IClassFactory) for `clsid` in this process. The table
// holds one reference until CoRevokeClassObject. A later registration of the same class id
// shadows the earlier one until it is revoked.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);

// CO_E_NOTINITIALIZED when the calling thread has not initialised COM; REGDB_E_CLASSNOTREG when
// no class is found.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid, void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

// The task allocator: buffers handed out by one component and freed by another (known-folder
// paths, for one). CoTaskMemAlloc returns null when memory runs out; CoTaskMemFree accepts null.
void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* block);

namespace Lodestar::Com {

// Looks a class up outside the in-process table (the registry layer installs one that loads
// HKCR\CLSID\{guid}\InprocServer32). Returns REGDB_E_CLASSNOTREG when it does not know the class.
using ClassObjectResolver = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
void SetClassObjectResolver(ClassObjectResolver resolver);

// The calling thread's initialisation count (0 when COM is not initialised on it).
unsigned ComInitCountForThisThread();

}  // namespace Lodestar::Com
