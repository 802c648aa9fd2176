// The commands that write a registry value under HKEY_LOCAL_MACHINE:
//   REGISTRY, SET_REGISTRY  CRegistryCommand, CSetRegistryCommand  the default view
//   SETREG32                CSetReg32Command                       the 32-bit view
//   SETREG64                CSetReg64Command                       the 64-bit view
// Attributes Key, Type, Value[, Name][, Volatile]. Type (exact) encodes Value: "STR" REG_SZ,
// "NUM"/"DWORD" REG_DWORD and "QWORD" REG_QWORD (decimal, read as the C library's strtoul reads
// it: white space and a sign first, text after the digits ignored; a negative number wraps),
// "BIN" REG_BINARY (two hexadecimal digits a byte, an odd last digit ignored). An empty Name is
// the key's default value. Volatile, exactly "TRUE" or "1" and never substituted, makes a new key
// volatile (gone at reboot). The other attributes are substituted.
//
// A bad attribute or type fails the command (logged, level 1); a key or value that cannot be
// written only logs "Unable to write registry key %s" and the command still succeeds. Stateless;
// the updater's thread; uses platform/registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "updater/Command.h"

namespace NBoot::NXmlUpdater {

class CRegistryCommand : public ICommand, public CCommandFactorySupport<CRegistryCommand> {
public:
    CRegistryCommand() = default;
    bool Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter* reporter) override;

protected:
    explicit CRegistryCommand(std::uint32_t view) : view_(view) {}

private:
    std::uint32_t view_ = 0;  // KEY_WOW64_32KEY, KEY_WOW64_64KEY or 0
};

class CSetRegistryCommand : public CRegistryCommand, public CCommandFactorySupport<CSetRegistryCommand> {
public:
    using CCommandFactorySupport<CSetRegistryCommand>::Create;
};

class CSetReg32Command : public CRegistryCommand, public CCommandFactorySupport<CSetReg32Command> {
public:
    CSetReg32Command();
    using CCommandFactorySupport<CSetReg32Command>::Create;
};

class CSetReg64Command : public CRegistryCommand, public CCommandFactorySupport<CSetReg64Command> {
public:
    CSetReg64Command();
    using CCommandFactorySupport<CSetReg64Command>::Create;
};

// A registry value as a command writes it.
struct EncodedRegistryValue {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

// `value` encoded by `type`; nothing (and the updater-log message) when it cannot be.
std::optional<EncodedRegistryValue> EncodeRegistryValue(const std::wstring& type, const std::wstring& value);

}  // namespace NBoot::NXmlUpdater
