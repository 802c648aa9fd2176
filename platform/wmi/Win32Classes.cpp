/*
 * Builds the catalog of class providers once, on first use, pairing each class definition with its
 * producer, and looks classes up by name in it.
 */
#include "platform/wmi/Win32Classes.h"

#include "platform/wmi/Wql.h"

namespace Lodestar::Wmi {

const std::vector<ClassProvider>& AllClassProviders() {
    static const std::vector<ClassProvider> providers{
        {OperatingSystemClass(), &ProduceOperatingSystem},
        {ComputerSystemClass(), &ProduceComputerSystem},
        {ProcessorClass(), &ProduceProcessors},
        {BiosClass(), &ProduceBios},
        {BaseBoardClass(), &ProduceBaseBoard},
        {LogicalDiskClass(), &ProduceLogicalDisks},
        {NetworkAdapterConfigurationClass(), &ProduceNetworkAdapterConfigurations},
        {ProcessClass(), &ProduceProcesses},
        {TimeZoneClass(), &ProduceTimeZone},
    };
    return providers;
}

const ClassProvider* FindClassProvider(std::wstring_view name) {
    // A linear, case-insensitive scan: the first provider with the name wins, and null means no
    // such class.
    for (const auto& p : AllClassProviders())
        if (EqualsNoCase(p.cls.Name(), name)) return &p;
    return nullptr;
}

}  // namespace Lodestar::Wmi
