// The local instrumentation service's COM objects: the locator (class CLSID_WbemLocator), the
// services of the namespace "Root\CIMV2", query enumerators and the objects they return (see
// Wbem.h for each call's contract).
//
// The locator and everything obtained from it read the machine below the SystemRoots given at
// creation: the real /proc, /sys and /etc by default, a fake tree in tests. Objects are reference
// counted (each delete themselves at the last Release) and safe to call from any thread.
#pragma once

#include "platform/wmi/MachineFacts.h"
#include "platform/wmi/Wbem.h"

inline constexpr HRESULT WBEM_E_UNEXPECTED = MakeHResult(0x8004101D);

namespace Lodestar::Wmi {

// A new locator (one reference for the caller) asked for `iid`.
HRESULT CreateWbemLocator(const SystemRoots& roots, REFIID iid, void** object);

// Makes CLSID_WbemLocator creatable in this process (CoCreateInstance with
// CLSCTX_INPROC_SERVER) for as long as the object lives, reading below `roots`. A later
// registration shadows an earlier one until it goes (so a test can point the class at a fake tree).
class WbemLocatorRegistration {
public:
    explicit WbemLocatorRegistration(SystemRoots roots = {});
    ~WbemLocatorRegistration();
    WbemLocatorRegistration(const WbemLocatorRegistration&) = delete;
    WbemLocatorRegistration& operator=(const WbemLocatorRegistration&) = delete;
    bool Registered() const { return cookie_ != 0; }

private:
    IClassFactory* factory_ = nullptr;
    DWORD cookie_ = 0;
};

}  // namespace Lodestar::Wmi
