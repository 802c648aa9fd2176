// Test support: an IDispatch standing in for a script object, with members answered by lambdas.
// It records every Invoke (name, flags, locale and the arguments in Automation order) and every
// name lookup, and counts its references, so tests can check the dispatch contract from the script's side.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"

namespace Lodestar::Testing {

class FakeDispatch : public IDispatch {
public:
    // Receives the arguments in Automation order (last parameter first) and fills the result.
    using Member = std::function<HRESULT(const std::vector<const VARIANT*>& args, VARIANT* result)>;

    struct Call {
        std::wstring name;
        WORD flags;
        LCID lcid;
        std::vector<VARIANT> args;  // copies, owned by the call record
    };

    ~FakeDispatch() {
        for (auto& c : calls)
            for (auto& v : c.args) VariantClear(&v);
    }

    void Add(const std::wstring& name, Member member) {
        const DISPID id = static_cast<DISPID>(members.size()) + 100;
        ids[name] = id;
        members[id] = {name, std::move(member)};
    }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // lives on the test's stack
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* out) override {
        if (count != 1) return E_NOTIMPL;
        ++idRequests[names[0]];
        auto it = ids.find(names[0]);
        if (it == ids.end()) return DISP_E_UNKNOWNNAME;
        *out = it->second;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        auto it = members.find(id);
        if (it == members.end()) return DISP_E_MEMBERNOTFOUND;
        Call call{it->second.first, flags, lcid, {}};
        std::vector<const VARIANT*> args;
        for (UINT i = 0; i < params->cArgs; ++i) {
            VARIANT copy;
            VariantInit(&copy);
            VariantCopy(&copy, &params->rgvarg[i]);
            call.args.push_back(copy);
            args.push_back(&params->rgvarg[i]);
        }
        calls.push_back(std::move(call));
        return it->second.second(args, result);
    }

    std::atomic<int> refs{1};
    std::map<std::wstring, DISPID> ids;
    std::map<std::wstring, int> idRequests;  // GetIDsOfNames calls per name
    std::map<DISPID, std::pair<std::wstring, Member>> members;
    std::vector<Call> calls;
};

}  // namespace Lodestar::Testing
