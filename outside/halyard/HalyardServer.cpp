// libhalyard.so: the client services platform stand-in as an in-process COM server. It serves the
// Halyard client class (slot 4 ReportEvent, slot 16 GetClientID, slot 18 QueryPolicyItem) and the
// generic cache class (slot 8 GetCachedData) through DllGetClassObject; every other slot answers
// E_NOTIMPL. The work is done by HalyardStore (files under ProgramData\Veltra\Halyard).
//
// Objects are reference counted and may be called from any thread; the class factories are static.
// No exception leaves a method: failures are HRESULTs (see HalyardStore.h), E_POINTER for a null
// out-parameter. Out BSTRs are allocated here and belong to the caller.
#include <atomic>
#include <new>
#include <string>

#include "outside/halyard/store/HalyardStore.h"
#include "outside/halyard/UnservedSlots.h"
#include "platform/com/Bstr.h"
#include "plugins/halyard/HalyardInterfaces.h"

namespace {

using Zentra::Analytics::CLSID_HalyardClient;
using Zentra::Analytics::CLSID_HalyardGenericCache;
using Zentra::Analytics::IID_IHalyardClient;
using Zentra::Analytics::IID_IHalyardGenericCache;

std::wstring_view View(BSTR text) { return text ? std::wstring_view(text, SysStringLen(text)) : std::wstring_view(); }

// Hands `text` out as a new BSTR.
HRESULT Out(const std::wstring& text, BSTR* out) {
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Reference counting and QueryInterface for one interface.
template <class Interface>
class Object : public Interface {
public:
    explicit Object(const IID& iid) : iid_(iid) {}
    virtual ~Object() = default;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid != IID_IUnknown && iid != iid_) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    const IID iid_;
    std::atomic<ULONG> refs_{1};
};

// Answers a text through an out BSTR: `produce` fills the text and returns an HRESULT.
template <class Produce>
HRESULT Answer(BSTR* out, Produce produce) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    try {
        std::wstring text;
        const HRESULT hr = produce(text);
        return FAILED(hr) ? hr : Out(text, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

class Client final : public Object<Lodestar::Halyard::ClientUnservedSlots> {
public:
    Client() : Object(IID_IHalyardClient) {}

    HRESULT ReportEvent(BSTR eventData) override { return Lodestar::Halyard::AppendEvent(View(eventData)); }
    HRESULT GetClientID(BSTR applicationId, BSTR* clientId) override {
        return Answer(clientId, [&](std::wstring& id) { return Lodestar::Halyard::ClientId(View(applicationId), id); });
    }
    HRESULT QueryPolicyItem(BSTR applicationId, BSTR itemName, BSTR* value) override {
        return Answer(value, [&](std::wstring& text) {
            return Lodestar::Halyard::LookUpConfig(Lodestar::Halyard::kPoliciesSection, View(applicationId),
                                                   View(itemName), text);
        });
    }
};

class GenericCache final : public Object<Lodestar::Halyard::GenericCacheUnservedSlots> {
public:
    GenericCache() : Object(IID_IHalyardGenericCache) {}

    HRESULT GetCachedData(BSTR applicationId, BSTR serviceName, BSTR* data) override {
        return Answer(data, [&](std::wstring& text) {
            return Lodestar::Halyard::LookUpConfig(Lodestar::Halyard::kCacheSection, View(applicationId),
                                                   View(serviceName), text);
        });
    }
};

// A static class factory making `Made` objects.
template <class Made>
class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        Made* made = new (std::nothrow) Made;
        if (made == nullptr) return E_OUTOFMEMORY;
        const HRESULT hr = made->QueryInterface(iid, object);
        made->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory<Client> g_clientFactory;
Factory<GenericCache> g_cacheFactory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (clsid == CLSID_HalyardClient) return g_clientFactory.QueryInterface(iid, object);
    if (clsid == CLSID_HalyardGenericCache) return g_cacheFactory.QueryInterface(iid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}
