// CLoggingPlugin: the "logging" plugin. Lets the script write to the diagnostic log ("LogMessage"),
// to standard output ("WriteToConsole", UTF-8 text and a line feed, flushed) and to the local
// syslog receiver over UDP ("WriteToSyslog"); "WriteToTrace" only checks its argument.
//
// Ownership: made by the plugin factory, kept alive by the script's references; owns its CSysLogger.
// The console stream is borrowed and must outlive the plugin (standard output by default).
// Threads: the script host thread only; no locks.
// Failure: script calls never fail. Wrong arguments write the level-4 diagnostic
// "Incorrect parameters: %d"; syslog and network problems are logged by the syslog writer and its
// sender. The result is always Empty. Nothing throws.
#pragma once

#include <cstdint>
#include <iostream>
#include <string>

#include "plugins/logging/SysLogger.h"
#include "script/Plugin.h"

namespace Zentra::Analytics {

class CLoggingPlugin : public CPlugin {
public:
    explicit CLoggingPlugin(std::ostream& console = std::cout,
                            std::uint16_t syslogPort = CSimpleIPv4UDPPacketSender::kSyslogPort);
    ~CLoggingPlugin() override = default;

    std::wstring GetName() override;     // "logging"
    std::wstring GetVersion() override;  // "1"

    // Int level, String file, Int line, String function, String message.
    bool HandleJScriptFunc_LogMessage(Script::ScriptVariable& result, unsigned argc,
                                      const Script::ScriptVariable* argv);
    // String text.
    bool HandleJScriptFunc_WriteToConsole(Script::ScriptVariable& result, unsigned argc,
                                          const Script::ScriptVariable* argv);
    // String text.
    bool HandleJScriptFunc_WriteToTrace(Script::ScriptVariable& result, unsigned argc,
                                        const Script::ScriptVariable* argv);
    // String type, String message.
    bool HandleJScriptFunc_WriteToSyslog(Script::ScriptVariable& result, unsigned argc,
                                         const Script::ScriptVariable* argv);

protected:
    bool ExecuteOwn(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                    const Script::ScriptVariable* argv) override;

private:
    std::ostream* console_;
    CSysLogger sysLogger_;
};

}  // namespace Zentra::Analytics
