/*
 * Maps each lifecycle call of the module onto its engine and passes the result through
 * NormaliseStatus. That way only the listed codes and those in the BUFFER_TOO_SMALL to NOT_FOUND
 * range reach the host. Stop and Uninitialize first require a script host, which Initialize
 * creates.
 */
#include "engine/module/ModuleOrrinImpl.h"

namespace Zentra::Analytics {

MODULE_STATUS NormaliseStatus(MODULE_STATUS status) {
    switch (status) {
    case MODULE_STATUS_SUCCESS:
    case MODULE_STATUS_NOT_SUPPORTED:
    case MODULE_STATUS_TIMEOUT:
    case MODULE_STATUS_UNKNOWN_EXCEPTION:
        return status;
    default:
        // This range test depends on the numeric order of the status codes; a code outside the
        // range that is not listed above leaves as UNSUCCESSFUL.
        if (status >= MODULE_STATUS_BUFFER_TOO_SMALL && status <= MODULE_STATUS_NOT_FOUND) return status;
        return MODULE_STATUS_UNSUCCESSFUL;
    }
}

CModuleOrrinImpl::~CModuleOrrinImpl() = default;  // the engine destroys its script host

MODULE_STATUS CModuleOrrinImpl::Initialize() { return NormaliseStatus(engine_.CreateAsyncHost()); }

MODULE_STATUS CModuleOrrinImpl::Start() { return NormaliseStatus(engine_.Start()); }

MODULE_STATUS CModuleOrrinImpl::Stop() {
    // Without a script host, the result is whatever NormaliseStatus makes of INVALID_STATE.
    if (engine_.ScriptHost() == nullptr) return NormaliseStatus(MODULE_STATUS_INVALID_STATE);
    engine_.Stop();
    return MODULE_STATUS_SUCCESS;
}

MODULE_STATUS CModuleOrrinImpl::Uninitialize() {
    if (engine_.ScriptHost() == nullptr) return NormaliseStatus(MODULE_STATUS_INVALID_STATE);
    return engine_.DestroyAsyncHost() ? MODULE_STATUS_SUCCESS : MODULE_STATUS_UNSUCCESSFUL;
}

}  // namespace Zentra::Analytics
