// CTransportPlugin<Sender>: the script-facing transport plugin. It turns the script calls
// "Initialize" (name, dictionary JSON, settings JSON), "Send" (record JSON) and "UnInitialize" into
// calls on its sender's ISink interface: the JSON texts become name → text maps (CTLJsonParser),
// wrapped in a configuration tree (a root with the sections "dictionary" and "settings") or an
// event record (SenderTracker). The template holds no transport logic of its own.
//
// Script results: "Initialize" → Bool; wrong arguments leave the result Empty and the call still
// succeeds. "Send" → Bool; wrong arguments fail the call. "UnInitialize" → Bool, arguments ignored.
// "GetName" (the name of the last successful Initialize, empty after UnInitialize) and
// "GetVersion" come from CPlugin.
//
// Ownership: owns its sender (shared), made default-constructed when none is given; the
// destructor uninitialises it. Threads: the script host thread only; no locks (a sender with a
// thread of its own synchronises inside). Failure: false results with level-4/level-2 diagnostics
// (file "TransportPlugin"); nothing throws into the script.
#pragma once

#include <memory>
#include <string>

#include "script/MethodTable.h"
#include "script/Plugin.h"
#include "script/ScriptVariable.h"
#include "support/logging/Log.h"
#include "transports/ISink.h"
#include "transports/SenderConfiguration.h"
#include "transports/TLJsonParser.h"
#include "transports/TransportConfigKeys.h"

namespace Zentra::Analytics {

// The sender's type as diagnostics name it, e.g. "class Zentra::Analytics::GASender".
template <class Sender>
struct TransportSenderTypeName;

template <class Sender>
class CTransportPlugin : public CPlugin {
public:
    explicit CTransportPlugin(std::wstring version, std::shared_ptr<Sender> sender = nullptr)
        : version_(std::move(version)), sender_(sender ? std::move(sender) : std::make_shared<Sender>()) {}

    ~CTransportPlugin() override {
        UnInitialize();
        sender_.reset();
    }

    std::wstring GetName() override { return name_; }
    std::wstring GetVersion() override { return version_; }

    virtual bool Initialize(const std::wstring& name, const std::wstring& dictionaryJson,
                            const std::wstring& settingsJson) {
        const std::string function = FunctionName("Initialize");
        if (!sender_) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, function.c_str(), L"Sender is NULL. Can not initialize");
            return false;
        }
        try {
            name_ = name;
            LS_LOG_AT(ETWLogging::kLevelInformation, kFile, function.c_str(),
                      L"Initialize TransportPlugin Plugin with name %s", name_.c_str());
            WStringMap dictionary;
            CTLJsonParser::ConvertJsonWStringToMap(dictionaryJson, dictionary);
            if (dictionary.empty()) {
                LS_LOG_AT(ETWLogging::kLevelError, kFile, function.c_str(), L"Dictionary is empty. Initialize Fail");
                UnInitialize();
                return false;
            }
            WStringMap settings;
            CTLJsonParser::ConvertJsonWStringToMap(settingsJson, settings);
            if (settings.empty()) {
                LS_LOG_AT(ETWLogging::kLevelWarning, kFile, function.c_str(),
                          L"Plugin Settings is empty. Will Continue.");
            }
            auto dictionaryNode = std::make_shared<SenderConfiguration>(IConfiguration::Values(std::move(dictionary)));
            auto settingsNode = std::make_shared<SenderConfiguration>(IConfiguration::Values(std::move(settings)));
            auto root = std::make_shared<SenderConfiguration>(IConfiguration::Sections{
                {TransportKeys::kDictionarySection, dictionaryNode},
                {TransportKeys::kSettingsSection, settingsNode},
            });
            if (sender_->Initialize(root)) {
                sender_->SetName(name);
                return true;
            }
        } catch (...) {  // out of memory
        }
        UnInitialize();
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, function.c_str(),
                  L"Error occured while trying to initialize sender");
        return false;
    }

    virtual bool Send(const std::wstring& recordJson) {
        const std::string function = FunctionName("Send");
        LS_LOG_AT(ETWLogging::kLevelInformation, kFile, function.c_str(), L"Preparing to Send Data");
        if (!sender_) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, function.c_str(), L"Sender is NULL");
            return false;
        }
        try {
            WStringMap record;
            if (!CTLJsonParser::ConvertJsonWStringToMap(recordJson, record)) {
                LS_LOG_AT(ETWLogging::kLevelError, kFile, function.c_str(), L"Sent data is not in correct format");
                return false;
            }
            if (record.empty()) {
                LS_LOG_AT(ETWLogging::kLevelError, kFile, function.c_str(), L"dataMap is empty");
                return false;
            }
            return sender_->Send(SenderTracker(std::move(record)));
        } catch (...) {  // out of memory
            return false;
        }
    }

    virtual bool UnInitialize() {
        LS_LOG_AT(ETWLogging::kLevelInformation, kFile, FunctionName("UnInitialize").c_str(), L"UnInitialize Plugin");
        name_.clear();
        if (!sender_) return true;
        return sender_->UnInitialize();
    }

    const std::shared_ptr<Sender>& GetSender() const { return sender_; }

    bool HandleJScriptFunc_Initialize(Script::ScriptVariable& result, unsigned argc,
                                      const Script::ScriptVariable* argv) {
        if (!Script::CheckParameters(argc, argv, {Script::String, Script::String, Script::String})) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, FunctionName("HandleJScriptFunc_Initialize").c_str(),
                      L"Invalid parameters");
            return true;
        }
        result = Script::ScriptVariable(
            Initialize(std::wstring(argv[0].Text()), std::wstring(argv[1].Text()), std::wstring(argv[2].Text())));
        return true;
    }

    bool HandleJScriptFunc_Send(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv) {
        if (!Script::CheckParameters(argc, argv, {Script::String})) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, FunctionName("HandleJScriptFunc_Send").c_str(),
                      L"Invalid parameters");
            return false;
        }
        result = Script::ScriptVariable(Send(std::wstring(argv[0].Text())));
        return true;
    }

    bool HandleJScriptFunc_UnInitialize(Script::ScriptVariable& result, unsigned, const Script::ScriptVariable*) {
        result = Script::ScriptVariable(UnInitialize());
        return true;
    }

protected:
    bool ExecuteOwn(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                    const Script::ScriptVariable* argv) override {
        static const Script::MethodTable<CTransportPlugin> table{
            LS_METHOD(CTransportPlugin, Initialize),
            LS_METHOD(CTransportPlugin, Send),
            LS_METHOD(CTransportPlugin, UnInitialize),
        };
        return table.Dispatch(this, name, result, argc, argv);
    }

    static std::string FunctionName(const char* member) {
        return std::string("Zentra::Analytics::CTransportPlugin<") + TransportSenderTypeName<Sender>::value +
               ">::" + member;
    }

private:
    static constexpr const char* kFile = "TransportPlugin";

    std::wstring name_;
    const std::wstring version_;
    std::shared_ptr<Sender> sender_;
};

}  // namespace Zentra::Analytics
