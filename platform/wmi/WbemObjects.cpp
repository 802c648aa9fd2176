/*
 * Implements the COM objects that answer local WMI calls from query results computed in memory. A
 * registration puts a LocatorFactory in the process's class table, and each CreateInstance makes a
 * Locator. ConnectServer accepts only the local Root\CIMV2 namespace and returns a Services
 * object. ExecQuery accepts only WQL, runs the query once through RunQuery and wraps the shared
 * result in an Enumerator, which hands out one ClassObject per instance. Every object after the
 * locator holds the const QueryResult through shared_ptr, so a class object stays usable after its
 * enumerator is released. Cursor state is guarded by a mutex in each object.
 */
#include "platform/wmi/WbemObjects.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/wmi/QueryEngine.h"
#include "platform/wmi/Wql.h"

namespace Lodestar::Wmi {
namespace {

// Reference counting and QueryInterface for an object with one interface besides IUnknown.
template <class Interface, const IID& kIid>
class ComObject : public Interface {
public:
    // Only IUnknown and kIid are answered, both with the same pointer; each success adds one
    // reference that the caller must Release.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == kIid) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at zero, so the first AddRef takes ownership. Relaxed ordering is enough
    // because an increment publishes nothing.
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        // acq_rel makes every earlier write by other holders visible to the thread that reaches
        // zero and deletes. The result is kept in a local because the object is gone after the
        // delete.
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Protected so that only Release deletes, and virtual so that delete this runs the derived
    // destructor.
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> refs_{0};
};

// A null BSTR reads as empty. The length comes from SysStringLen rather than the terminator.
std::wstring_view View(BSTR b) { return b ? std::wstring_view(b, SysStringLen(b)) : std::wstring_view(); }

// Hands `object` (just created, no references yet) to the caller with one reference.
template <class T>
HRESULT HandOut(T* object, REFIID iid, void** out) {
    // hold keeps the zero-count object owned while QueryInterface adds the caller's reference, so
    // if QueryInterface fails the object goes with hold.
    Com::ComPtr<T> hold(object);
    return hold->QueryInterface(iid, out);
}

class ClassObject final : public ComObject<IWbemClassObject, IID_IWbemClassObject> {
public:
    // instance_ refers into result_'s vector, which stays alive and unchanged for as long as
    // result_ is held here; index must be within instances.
    ClassObject(std::shared_ptr<const QueryResult> result, std::size_t index)
        : result_(std::move(result)), instance_(result_->instances[index]) {}

    HRESULT Get(LPCOLESTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
        // Only flags 0 is accepted. System names are tried before class properties, so a class
        // property with a system property's name is never returned by Get.
        if (name == nullptr || flags != 0) return WBEM_E_INVALID_PARAMETER;
        const std::wstring_view n(name);
        if (const auto which = FindSystemProperty(n))
            return Fill(SystemPropertyValue(instance_, *which, result_->server), SystemPropertyType(*which),
                        WBEM_FLAVOR_ORIGIN_SYSTEM, value, type, flavor);
        const auto index = instance_.cls->Find(n);
        if (!index) return WBEM_E_NOT_FOUND;
        return Fill(instance_.values[*index], instance_.cls->Properties()[*index].type, WBEM_FLAVOR_ORIGIN_LOCAL, value,
                    type, flavor);
    }

    HRESULT BeginEnumeration(LONG flags) override {
        if (flags != 0 && flags != WBEM_FLAG_SYSTEM_ONLY && flags != WBEM_FLAG_NONSYSTEM_ONLY)
            return WBEM_E_INVALID_PARAMETER;
        std::lock_guard lock(mutex_);
        enumerating_ = true;
        // With, say, 3 system and 5 class properties: flags 0 walks 0..8, WBEM_FLAG_SYSTEM_ONLY
        // walks 0..3 and WBEM_FLAG_NONSYSTEM_ONLY walks 3..8. Calling again restarts the walk.
        position_ = flags == WBEM_FLAG_NONSYSTEM_ONLY ? SystemProperties().size() : 0;
        end_ = SystemProperties().size() + (flags == WBEM_FLAG_SYSTEM_ONLY ? 0 : instance_.cls->Properties().size());
        return WBEM_S_NO_ERROR;
    }

    HRESULT Next(LONG flags, BSTR* name, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
        if (flags != 0) return WBEM_E_INVALID_PARAMETER;
        std::size_t at;
        {
            std::lock_guard lock(mutex_);
            // Next before BeginEnumeration, or after EndEnumeration, returns WBEM_E_UNEXPECTED.
            if (!enumerating_) return WBEM_E_UNEXPECTED;
            if (position_ >= end_) return WBEM_S_NO_MORE_DATA;
            // The slot is claimed under the lock and filled outside it, so two threads calling
            // Next each get a different property.
            at = position_++;
        }
        const auto& system = SystemProperties();
        const wchar_t* propertyName;
        HRESULT hr;
        // Positions below the system count address system properties. The rest index the class's
        // properties and the instance's values, which share one order.
        if (at < system.size()) {
            propertyName = system[at].name;
            hr = Fill(SystemPropertyValue(instance_, system[at].which, result_->server), system[at].type,
                      WBEM_FLAVOR_ORIGIN_SYSTEM, value, type, flavor);
        } else {
            const CimProperty& p = instance_.cls->Properties()[at - system.size()];
            propertyName = p.name.c_str();
            hr = Fill(instance_.values[at - system.size()], p.type, WBEM_FLAVOR_ORIGIN_LOCAL, value, type, flavor);
        }
        if (FAILED(hr)) return hr;
        if (name != nullptr) {
            *name = SysAllocString(propertyName);
            // The VARIANT that was already filled is cleared, so the failed call leaves the caller
            // owning nothing.
            if (*name == nullptr) {
                if (value) VariantClear(value);
                return WBEM_E_OUT_OF_MEMORY;
            }
        }
        return WBEM_S_NO_ERROR;
    }

    HRESULT EndEnumeration() override {
        std::lock_guard lock(mutex_);
        enumerating_ = false;
        return WBEM_S_NO_ERROR;
    }

private:
    // Null out pointers are skipped, so a caller can ask for the type or flavor alone. A ToVariant
    // failure is reported as WBEM_E_OUT_OF_MEMORY.
    static HRESULT Fill(const CimValue& v, CIMTYPE cimType, LONG origin, VARIANT* value, CIMTYPE* type, LONG* flavor) {
        if (value != nullptr && FAILED(ToVariant(v, cimType, value))) return WBEM_E_OUT_OF_MEMORY;
        if (type != nullptr) *type = cimType;
        if (flavor != nullptr) *flavor = origin;
        return WBEM_S_NO_ERROR;
    }

    std::shared_ptr<const QueryResult> result_;
    const CimInstance& instance_;
    std::mutex mutex_;
    bool enumerating_ = false;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
};

class Enumerator final : public ComObject<IEnumWbemClassObject, IID_IEnumWbemClassObject> {
public:
    Enumerator(std::shared_ptr<const QueryResult> result, bool forwardOnly)
        : result_(std::move(result)), forwardOnly_(forwardOnly) {}

    HRESULT Reset() override {
        std::lock_guard lock(mutex_);
        // A forward-only enumerator can rewind only until its first instance is handed out or
        // skipped.
        if (forwardOnly_ && consumed_) return WBEM_E_INVALID_OPERATION;
        next_ = 0;
        return WBEM_S_NO_ERROR;
    }

    HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
        // Negative timeouts other than WBEM_INFINITE are rejected. *returned is zeroed before the
        // lock, so every later exit reports a count.
        if (objects == nullptr || returned == nullptr || (timeout < 0 && timeout != WBEM_INFINITE))
            return WBEM_E_INVALID_PARAMETER;
        *returned = 0;
        std::lock_guard lock(mutex_);
        try {
            while (*returned < count && next_ < result_->instances.size()) {
                // Each instance gets a new ClassObject that shares result_. Detach moves that
                // reference into the caller's array.
                Com::ComPtr<IWbemClassObject> object(new ClassObject(result_, next_));
                objects[(*returned)++] = object.Detach();
                ++next_;
                consumed_ = true;
            }
        } catch (const std::bad_alloc&) {
            // If an allocation throws mid-batch, the objects already stored are released and the
            // call reports none.
            for (ULONG i = 0; i < *returned; ++i) objects[i]->Release();
            *returned = 0;
            return WBEM_E_OUT_OF_MEMORY;
        }
        // Getting fewer than count, including none at the end, gives WBEM_S_FALSE. A count of 0
        // returns WBEM_S_NO_ERROR with nothing.
        return *returned == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
    }

    HRESULT Skip(LONG timeout, ULONG count) override {
        if (timeout < 0 && timeout != WBEM_INFINITE) return WBEM_E_INVALID_PARAMETER;
        std::lock_guard lock(mutex_);
        // next_ never passes the instance count, so left cannot wrap. For example, with 5
        // instances and next_ at 3, Skip of 4 moves next_ to 5 and returns WBEM_S_FALSE.
        const std::size_t left = result_->instances.size() - next_;
        const std::size_t skipped = count < left ? count : left;
        next_ += skipped;
        if (skipped > 0) consumed_ = true;
        return skipped == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
    }

private:
    std::shared_ptr<const QueryResult> result_;
    const bool forwardOnly_;
    std::mutex mutex_;
    std::size_t next_ = 0;
    bool consumed_ = false;
};

class Services final : public ComObject<IWbemServices, IID_IWbemServices> {
public:
    explicit Services(SystemRoots roots) : roots_(std::move(roots)) {}

    HRESULT ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext*,
                      IEnumWbemClassObject** enumerator) override {
        if (enumerator == nullptr) return WBEM_E_INVALID_PARAMETER;
        *enumerator = nullptr;
        // The language is checked before the query, so a null language gives
        // WBEM_E_INVALID_QUERY_TYPE even when the query is also null. The match ignores case.
        if (!EqualsNoCase(View(language), L"WQL")) return WBEM_E_INVALID_QUERY_TYPE;
        if (query == nullptr) return WBEM_E_INVALID_PARAMETER;
        try {
            std::shared_ptr<const QueryResult> result;
            // The whole result is computed here; the enumerator only walks it.
            const HRESULT hr = RunQuery(View(query), roots_, result);
            if (FAILED(hr)) return hr;
            // WBEM_FLAG_FORWARD_ONLY decides whether the enumerator's Reset may rewind after use.
            return HandOut(new Enumerator(std::move(result), (flags & WBEM_FLAG_FORWARD_ONLY) != 0),
                           IID_IEnumWbemClassObject, reinterpret_cast<void**>(enumerator));
        } catch (const std::bad_alloc&) {
            return WBEM_E_OUT_OF_MEMORY;
        }
    }

private:
    const SystemRoots roots_;
};

class Locator final : public ComObject<IWbemLocator, IID_IWbemLocator> {
public:
    explicit Locator(SystemRoots roots) : roots_(std::move(roots)) {}

    HRESULT ConnectServer(const BSTR networkResource, const BSTR user, const BSTR password, const BSTR, LONG,
                          const BSTR, IWbemContext*, IWbemServices** services) override {
        if (services == nullptr) return WBEM_E_INVALID_PARAMETER;
        *services = nullptr;
        try {
            // This sits inside the try because IsLocalCimV2 copies the string. A null resource
            // reads as empty and fails the namespace check.
            if (!IsLocalCimV2(View(networkResource))) return WBEM_E_INVALID_NAMESPACE;
            // Any non-empty user or password is refused; null and empty both count as none.
            if (!View(user).empty() || !View(password).empty()) return WBEM_E_LOCAL_CREDENTIALS;
            // Each connection gets its own Services holding a copy of roots_.
            return HandOut(new Services(roots_), IID_IWbemServices, reinterpret_cast<void**>(services));
        } catch (const std::bad_alloc&) {
            return WBEM_E_OUT_OF_MEMORY;
        }
    }

private:
    // "Root\CIMV2", optionally after "\\SERVER\" naming this machine; either slash; any case.
    bool IsLocalCimV2(std::wstring_view resource) const {
        // For example, "//./root/cimv2" becomes \\.\root\cimv2, with server "." and rest
        // "root\cimv2", and is accepted. "\\box" with no further slash is refused, and so is a
        // trailing backslash after CIMV2.
        std::wstring path(resource);
        for (wchar_t& c : path)
            if (c == L'/') c = L'\\';
        std::wstring_view rest(path);
        if (rest.substr(0, 2) == L"\\\\") {
            rest.remove_prefix(2);
            const std::size_t slash = rest.find(L'\\');
            if (slash == std::wstring_view::npos) return false;
            const std::wstring_view server = rest.substr(0, slash);
            rest.remove_prefix(slash + 1);
            // The server part may be ".", "localhost" or the host name read below roots_; when no
            // host name can be read, only the first two pass.
            const auto host = HostName(roots_);
            if (server != L"." && !EqualsNoCase(server, L"localhost") && !(host && EqualsNoCase(server, Wide(*host))))
                return false;
        }
        return EqualsNoCase(rest, L"Root\\CIMV2");
    }

    const SystemRoots roots_;
};

class LocatorFactory final : public ComObject<IClassFactory, IID_IClassFactory> {
public:
    explicit LocatorFactory(SystemRoots roots) : roots_(std::move(roots)) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // Aggregation is refused, and every CreateInstance builds a new Locator.
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return CreateWbemLocator(roots_, iid, object);
    }
    // No server lock is kept; the registration's own reference keeps the factory alive.
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    const SystemRoots roots_;
};

}  // namespace

HRESULT CreateWbemLocator(const SystemRoots& roots, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    try {
        // Allocation failure maps to E_OUTOFMEMORY, the plain COM code, unlike the WBEM_E_ codes
        // the objects themselves return.
        return HandOut(new Locator(roots), iid, object);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

WbemLocatorRegistration::WbemLocatorRegistration(SystemRoots roots) {
    try {
        // If allocation fails, factory_ stays null and cookie_ stays 0, so Registered() is false
        // and the destructor does nothing.
        factory_ = new LocatorFactory(std::move(roots));
    } catch (const std::bad_alloc&) {
        return;
    }
    // This is the registration's own reference, released in the destructor whatever COM holds.
    factory_->AddRef();
    // A failed registration leaves cookie_ at 0, so Registered() reports false and nothing is
    // revoked later.
    if (FAILED(CoRegisterClassObject(CLSID_WbemLocator, factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_)))
        cookie_ = 0;
}

WbemLocatorRegistration::~WbemLocatorRegistration() {
    // The class is revoked before the release, so COM stops handing out the factory first.
    if (cookie_ != 0) CoRevokeClassObject(cookie_);
    if (factory_ != nullptr) factory_->Release();
}

}  // namespace Lodestar::Wmi
