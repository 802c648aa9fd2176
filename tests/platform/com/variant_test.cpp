/*
 * Checks that VariantCopy and VariantClear manage what a VARIANT owns. Strings are duplicated and
 * interface pointers gain a reference on copy, and clearing frees or releases them and resets vt
 * to VT_EMPTY. Unrecognised types are refused, and by-reference values are cleared without
 * touching what they point at.
 */
#include "platform/com/Variant.h"

#include <gtest/gtest.h>

#include "platform/com/Bstr.h"

namespace {

// Counts references so tests can see VariantClear and VariantCopy balance them.
struct CountedUnknown : IUnknown {
    // Starts at 1 for the stack owner; Release never deletes because the object lives on the
    // stack.
    int refs = 1;
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
};

}  // namespace

TEST(Variant, CopyIsDeepAndClearReleases) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(L"text");
    VARIANT b;
    VariantInit(&b);
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    // A deep copy allocates a new string, so the two pointers differ while the text matches.
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_STREQ(b.bstrVal, L"text");
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);

    CountedUnknown unk;
    VARIANT u;
    VariantInit(&u);
    u.vt = VT_UNKNOWN;
    u.punkVal = &unk;
    unk.AddRef();
    ASSERT_EQ(VariantCopy(&b, &u), S_OK);  // clears b's string first
    // 1 for the owner, 1 from the AddRef that stands for u's hold, and 1 added by the copy into b.
    EXPECT_EQ(unk.refs, 3);
    VariantClear(&b);
    VariantClear(&u);
    // Clearing b and u released one reference each, bringing 3 back to the owner's 1.
    EXPECT_EQ(unk.refs, 1);
}

TEST(Variant, UnknownTypesAndByRefAreNotOwned) {
    VARIANT v;
    VariantInit(&v);
    // A vt value the runtime does not recognise, so it cannot know what to free.
    v.vt = 0x0777;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    VARIANT d;
    VariantInit(&d);
    // The copy is refused for the same unrecognised type rather than copying the raw bits.
    EXPECT_EQ(VariantCopy(&d, &v), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);

    CountedUnknown unk;
    IUnknown* p = &unk;
    v.vt = VT_UNKNOWN | VT_BYREF;
    v.byref = &p;
    // With VT_BYREF the variant holds only the address of p, so clearing must not release the
    // object and its count stays 1.
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(unk.refs, 1);
}
