// VariantArray: the VARIANT arguments of one Automation call, held inside the object up to eight
// and on the heap past that, so that the usual call allocates nothing.
//
// Owns its elements: each starts empty (VariantInit) and is cleared (VariantClear) when the array
// goes. One thread; not copyable. Allocation past eight elements may throw std::bad_alloc.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/com/Variant.h"

namespace Lodestar::Com {

class VariantArray {
public:
    explicit VariantArray(std::size_t count) : count_(count) {
        if (count_ > kInline) heap_.reset(new VARIANT[count_]);
        for (std::size_t i = 0; i < count_; ++i) VariantInit(&data()[i]);
    }
    ~VariantArray() {
        for (std::size_t i = 0; i < count_; ++i) VariantClear(&data()[i]);
    }
    VariantArray(const VariantArray&) = delete;
    VariantArray& operator=(const VariantArray&) = delete;

    // Null when empty, as DISPPARAMS expects.
    VARIANT* data() { return count_ == 0 ? nullptr : heap_ ? heap_.get() : inline_; }
    std::size_t size() const { return count_; }
    VARIANT& operator[](std::size_t i) { return data()[i]; }

private:
    static constexpr std::size_t kInline = 8;
    std::size_t count_;
    VARIANT inline_[kInline];
    std::unique_ptr<VARIANT[]> heap_;
};

}  // namespace Lodestar::Com
