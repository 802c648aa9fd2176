/*
 * Implements the logging script plugin. ExecuteOwn routes a call by name through the shared
 * Methods table to one of four handlers. Each handler first clears the result to Empty and checks
 * argument types with ArgumentsPass. It then writes to the diagnostic logger, the borrowed console
 * stream or the owned CSysLogger. Every handler returns true even when its arguments are wrong or
 * its write fails, so a script call here never fails.
 */
#include "plugins/logging/LoggingPlugin.h"

#include "platform/text/Utf.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kFile = "LoggingPlugin";

// Built once on first use and shared by every CLoggingPlugin; ExecuteOwn is its only reader here.
const Script::MethodTable<CLoggingPlugin>& Methods() {
    static const Script::MethodTable<CLoggingPlugin> table{
        LS_METHOD(CLoggingPlugin, LogMessage),
        LS_METHOD(CLoggingPlugin, WriteToConsole),
        LS_METHOD(CLoggingPlugin, WriteToTrace),
        LS_METHOD(CLoggingPlugin, WriteToSyslog),
    };
    return table;
}

// Runs the argument check; a failure is only logged, the call itself still succeeds.
bool ArgumentsPass(unsigned argc, const Script::ScriptVariable* argv, std::initializer_list<std::uint32_t> codes,
                   const char* function) {
    if (Script::CheckParameters(argc, argv, codes)) return true;
    // %d receives argc, so a call giving two of the five LogMessage arguments logs "Incorrect
    // parameters: 2".
    LS_LOG_AT(ETWLogging::kLevelError, kFile, function, L"Incorrect parameters: %d", argc);
    return false;
}

}  // namespace

// Keeps the stream's address without owning it, so the stream must outlive the plugin.
CLoggingPlugin::CLoggingPlugin(std::ostream& console, std::uint16_t syslogPort)
    : console_(&console), sysLogger_(syslogPort) {}

std::wstring CLoggingPlugin::GetName() { return L"logging"; }

std::wstring CLoggingPlugin::GetVersion() { return L"1"; }

bool CLoggingPlugin::ExecuteOwn(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                                const Script::ScriptVariable* argv) {
    return Methods().Dispatch(this, name, result, argc, argv);
}

bool CLoggingPlugin::HandleJScriptFunc_LogMessage(Script::ScriptVariable& result, unsigned argc,
                                                  const Script::ScriptVariable* argv) {
    // Cleared first so that every return, early or not, leaves the result Empty.
    result.Reset();
    if (!ArgumentsPass(argc, argv, {Script::Int, Script::String, Script::Int, Script::String, Script::String},
                       "Zentra::Analytics::CLoggingPlugin::HandleJScriptFunc_LogMessage")) {
        return true;
    }
    CDiagnosticLogger* logger = CDiagnosticLogger::Get();
    // argv[0] is the level, argv[1] the file, argv[2] the line, argv[3] the function and argv[4]
    // the message, in the order the five type codes check them.
    const auto level = static_cast<std::uint32_t>(argv[0].intVal);
    // Checked before any conversion, so a level the logger will not write costs no UTF-8 work.
    // When no logger exists, the message is dropped without a diagnostic.
    if (logger == nullptr || !logger->WillWrite(level)) return true;
    try {
        const std::string file = Lodestar::Text::WideToUtf8(argv[1].Text());
        const std::string function = Lodestar::Text::WideToUtf8(argv[3].Text());
        // The script's text is the message itself, never a format.
        logger->Log(level, file, function, argv[2].intVal, argv[4].Text());
    } catch (...) {  // out of memory while converting the names
    }
    return true;
}

bool CLoggingPlugin::HandleJScriptFunc_WriteToConsole(Script::ScriptVariable& result, unsigned argc,
                                                      const Script::ScriptVariable* argv) {
    result.Reset();
    if (!ArgumentsPass(argc, argv, {Script::String},
                       "Zentra::Analytics::CLoggingPlugin::HandleJScriptFunc_WriteToConsole")) {
        return true;
    }
    // Catching everything here keeps the handler from throwing and the script call successful.
    try {
        const std::string text = Lodestar::Text::WideToUtf8(argv[0].Text());
        // write takes an explicit byte count so the whole UTF-8 text goes out, followed by a line
        // feed; flush makes it visible at once.
        console_->write(text.data(), static_cast<std::streamsize>(text.size()));
        console_->put('\n');
        console_->flush();
    } catch (...) {  // a stream set to throw, or out of memory
    }
    return true;
}

bool CLoggingPlugin::HandleJScriptFunc_WriteToTrace(Script::ScriptVariable& result, unsigned argc,
                                                    const Script::ScriptVariable* argv) {
    result.Reset();
    // The check's result is ignored: a bad argument is only logged, and nothing is written in
    // either case.
    ArgumentsPass(argc, argv, {Script::String}, "Zentra::Analytics::CLoggingPlugin::HandleJScriptFunc_WriteToTrace");
    return true;
}

bool CLoggingPlugin::HandleJScriptFunc_WriteToSyslog(Script::ScriptVariable& result, unsigned argc,
                                                     const Script::ScriptVariable* argv) {
    result.Reset();
    if (!ArgumentsPass(argc, argv, {Script::String, Script::String},
                       "Zentra::Analytics::CLoggingPlugin::HandleJScriptFunc_WriteToSyslog")) {
        return true;
    }
    // argv[0] is the type and argv[1] the message; any failure inside Write is handled and logged
    // by the syslog writer.
    sysLogger_.Write(argv[0].Text(), argv[1].Text());
    return true;
}

}  // namespace Zentra::Analytics
