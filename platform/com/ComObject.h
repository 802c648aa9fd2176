// ComObject<Interfaces...>: the reference counting of every COM class of ours, so that all follow
// one rule. The count starts at 0; whoever creates the object takes the first reference
// (MakeComObject, or a ComPtr made from the new object) and the last Release deletes it. The class
// itself implements QueryInterface (which interfaces it answers is its own business) and keeps its
// destructor private or protected, so that only Release destroys it.
//
// AddRef and Release may be called from any thread (the count is atomic); nothing else is
// synchronised here. Nothing throws.
#pragma once

#include <atomic>
#include <utility>

#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"

namespace Lodestar::Com {

template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    ULONG AddRef() final { return static_cast<ULONG>(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }
    ULONG Release() final {
        const LONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    std::atomic<LONG> refs_{0};
};

// A new T holding the caller's one reference.
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace Lodestar::Com
