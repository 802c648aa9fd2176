// CModuleOrrinImpl: the Lodestar module object: a BaseModule holding the engine. Initialize creates
// the script host, Start starts the bootstrap script (the engine offers the plugins of the
// registration list, engine/BuiltInPlugins.cpp), Stop ends the script thread (queued events stay),
// Uninitialize destroys the script host.
//
// Called on the host's thread, one call at a time. Results are normalised MODULE_STATUS codes.
#pragma once

#include "engine/OrrinScriptHostImpl.h"
#include "engine/module/BaseModule.h"

namespace Zentra::Analytics {

// Codes the module passes on unchanged; every other failure leaves as MODULE_STATUS_UNSUCCESSFUL.
MODULE_STATUS NormaliseStatus(MODULE_STATUS status);

class CModuleOrrinImpl : public BaseModule {
public:
    CModuleOrrinImpl() = default;
    ~CModuleOrrinImpl() override;

    MODULE_STATUS Initialize() override;
    MODULE_STATUS Start() override;
    MODULE_STATUS Stop() override;
    MODULE_STATUS Uninitialize() override;

    COrrinScriptHostImpl& Engine() { return engine_; }

private:
    COrrinScriptHostImpl engine_;
};

}  // namespace Zentra::Analytics
