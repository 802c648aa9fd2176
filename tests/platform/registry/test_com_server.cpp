// A minimal in-process server: one class whose instances answer IUnknown and count themselves.
#include <atomic>

#include "platform/com/Unknown.h"

namespace {

// {0B1E55ED-0000-4000-8000-0000000000C1}
constexpr CLSID kServedClass{0x0B1E55ED, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xC1}};

// Counts Instance objects alive right now. LiveInstances exposes this count so a caller can check
// that every object the factory created was released.
std::atomic<int> g_live{0};

struct Instance final : IUnknown {
    // Starts at 1 for the creator's reference, so a fresh Instance needs no AddRef before its
    // first use.
    std::atomic<ULONG> refs{1};
    Instance() { ++g_live; }
    ~Instance() { --g_live; }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid != IID_IUnknown) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        const ULONG left = --refs;
        // The last Release frees the object, and the destructor then lowers g_live.
        if (left == 0) delete this;
        return left;
    }
};

struct Factory final : IClassFactory {
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // g_factory has static storage and must never be freed, so reference counting is a no-op. For
    // the same reason QueryInterface adds no reference.
    ULONG AddRef() override { return 2; }  // static object
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* instance = new Instance;
        // refs goes 1 to 2 on success, and the Release below leaves the caller the only owner. On
        // failure the Release drops refs to 0, so the Instance is deleted and g_live is restored.
        const HRESULT hr = instance->QueryInterface(iid, out);
        instance->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!(clsid == kServedClass)) {
        *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(iid, object);
}

extern "C" __attribute__((visibility("default"))) int LiveInstances() { return g_live.load(); }
