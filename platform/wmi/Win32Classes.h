// The classes the local provider answers, each with the producer that reads its instances from
// the machine. The README's table says where every property comes from and what it reads when
// Linux has no such fact (null).
//
// A producer reads the machine afresh on every call and never fails: what it cannot read stays
// null, and a class with nothing to report (no network interfaces, say) has no instances. The
// catalog is built once; producers may run on any thread at once.
#pragma once

#include <string_view>
#include <vector>

#include "platform/wmi/CimClass.h"
#include "platform/wmi/MachineFacts.h"

namespace Lodestar::Wmi {

using Producer = void (*)(const SystemRoots& roots, std::vector<CimInstance>& out);

struct ClassProvider {
    const CimClass& cls;
    Producer produce;
};

// The provider of the class called `name` (any case), or null.
const ClassProvider* FindClassProvider(std::wstring_view name);
// Every class, in the order the README lists them.
const std::vector<ClassProvider>& AllClassProviders();

// The classes and their producers, one pair per class.
const CimClass& OperatingSystemClass();
void ProduceOperatingSystem(const SystemRoots& roots, std::vector<CimInstance>& out);
const CimClass& ComputerSystemClass();
void ProduceComputerSystem(const SystemRoots& roots, std::vector<CimInstance>& out);
const CimClass& TimeZoneClass();
void ProduceTimeZone(const SystemRoots& roots, std::vector<CimInstance>& out);
const CimClass& ProcessorClass();
void ProduceProcessors(const SystemRoots& roots, std::vector<CimInstance>& out);
const CimClass& BiosClass();
void ProduceBios(const SystemRoots& roots, std::vector<CimInstance>& out);
const CimClass& BaseBoardClass();
void ProduceBaseBoard(const SystemRoots& roots, std::vector<CimInstance>& out);
const CimClass& LogicalDiskClass();
void ProduceLogicalDisks(const SystemRoots& roots, std::vector<CimInstance>& out);
const CimClass& NetworkAdapterConfigurationClass();
void ProduceNetworkAdapterConfigurations(const SystemRoots& roots, std::vector<CimInstance>& out);
const CimClass& ProcessClass();
void ProduceProcesses(const SystemRoots& roots, std::vector<CimInstance>& out);

}  // namespace Lodestar::Wmi
