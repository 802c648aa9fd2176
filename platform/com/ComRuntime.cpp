/*
 * Keeps per-thread initialisation counts in thread-local state and a process-wide, mutex-guarded
 * list of registered class objects. CoGetClassObject checks the calling thread's count and
 * searches the list newest first. It takes a reference under the lock, then calls QueryInterface
 * after the lock is released, and falls back to the installed resolver when the list has no match.
 * CoCreateInstance asks it for IClassFactory and calls CreateInstance. CoTaskMemAlloc and
 * CoTaskMemFree map onto malloc and free.
 */
#include "platform/com/ComRuntime.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/com/ComPtr.h"

namespace {

// count is the number of unbalanced successful CoInitializeEx calls; mode has meaning only while
// count is above zero.
struct ThreadApartment {
    unsigned count = 0;
    DWORD mode = 0;
};
thread_local ThreadApartment t_apartment;

struct Registration {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object;
};

struct ClassTable {
    std::mutex mutex;
    std::vector<Registration> entries;
    DWORD nextCookie = 1;
};

ClassTable& Table() {
    static ClassTable* table = new ClassTable;  // lives for the whole process
    return *table;
}

std::atomic<Lodestar::Com::ClassObjectResolver> g_resolver{nullptr};

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD coInit) {
    if (reserved != nullptr) return E_INVALIDARG;
    const DWORD mode = (coInit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
    ThreadApartment& a = t_apartment;
    if (a.count == 0) {
        a.mode = mode;
        a.count = 1;
        return S_OK;
    }
    // A mismatched call fails without changing the count, so the caller must not balance it.
    if (a.mode != mode) return RPC_E_CHANGED_MODE;
    ++a.count;
    return S_FALSE;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    ThreadApartment& a = t_apartment;
    // Calls past zero are ignored; the stale mode is overwritten by the next first call.
    if (a.count > 0) --a.count;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD, DWORD, DWORD* cookie) {
    if (classObject == nullptr || cookie == nullptr) return E_INVALIDARG;
    ClassTable& t = Table();
    classObject->AddRef();
    std::lock_guard lock(t.mutex);
    *cookie = t.nextCookie++;
    t.entries.push_back({*cookie, clsid, classObject});
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    ClassTable& t = Table();
    IUnknown* object = nullptr;
    {
        std::lock_guard lock(t.mutex);
        for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
            if (it->cookie == cookie) {
                object = it->object;
                t.entries.erase(it);
                break;
            }
        }
    }
    if (object == nullptr) return E_INVALIDARG;
    // Released outside the lock, so a destructor that registers or revokes again does not deadlock
    // on the non-recursive mutex.
    object->Release();
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD, void*, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (t_apartment.count == 0) return CO_E_NOTINITIALIZED;
    Lodestar::Com::ComPtr<IUnknown> found;
    {
        ClassTable& t = Table();
        std::lock_guard lock(t.mutex);
        // Newest first, so the latest registration of a class id shadows older ones.
        for (auto it = t.entries.rbegin(); it != t.entries.rend(); ++it) {
            if (it->clsid == clsid) {
                found = Lodestar::Com::ComPtr<IUnknown>(it->object);
                break;
            }
        }
    }
    if (found) return found->QueryInterface(iid, object);
    if (auto resolver = g_resolver.load()) return resolver(clsid, iid, object);
    return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    Lodestar::Com::ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.put_void());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, iid, object);
}

// A zero-byte request still gets a real block, so a null result means only that memory ran out.
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void CoTaskMemFree(void* block) { std::free(block); }

namespace Lodestar::Com {

void SetClassObjectResolver(ClassObjectResolver resolver) { g_resolver.store(resolver); }

unsigned ComInitCountForThisThread() { return t_apartment.count; }

}  // namespace Lodestar::Com
