// The slots of the platform's two interfaces that the stand-in does not serve: each answers
// E_NOTIMPL. A class of the stand-in (or a test's class standing in for it) derives from these and
// implements IUnknown and the served slots. No state; any thread.
#pragma once

#include "plugins/halyard/HalyardInterfaces.h"

namespace Lodestar::Halyard {

struct ClientUnservedSlots : Zentra::Analytics::IHalyardClient {
    HRESULT Slot3() override { return E_NOTIMPL; }
    HRESULT Slot5() override { return E_NOTIMPL; }
    HRESULT Slot6() override { return E_NOTIMPL; }
    HRESULT Slot7() override { return E_NOTIMPL; }
    HRESULT Slot8() override { return E_NOTIMPL; }
    HRESULT Slot9() override { return E_NOTIMPL; }
    HRESULT Slot10() override { return E_NOTIMPL; }
    HRESULT Slot11() override { return E_NOTIMPL; }
    HRESULT Slot12() override { return E_NOTIMPL; }
    HRESULT Slot13() override { return E_NOTIMPL; }
    HRESULT Slot14() override { return E_NOTIMPL; }
    HRESULT Slot15() override { return E_NOTIMPL; }
    HRESULT Slot17() override { return E_NOTIMPL; }

protected:
    ~ClientUnservedSlots() = default;
};

struct GenericCacheUnservedSlots : Zentra::Analytics::IHalyardGenericCache {
    HRESULT Slot3() override { return E_NOTIMPL; }
    HRESULT Slot4() override { return E_NOTIMPL; }
    HRESULT Slot5() override { return E_NOTIMPL; }
    HRESULT Slot6() override { return E_NOTIMPL; }
    HRESULT Slot7() override { return E_NOTIMPL; }

protected:
    ~GenericCacheUnservedSlots() = default;
};

}  // namespace Lodestar::Halyard
