/*
 * Four updater commands that read their attributes from the map, expand variables in them through
 * the substitution manager and then act: they set a variable, write to the updater log, or pass a
 * custom dimension or an event to the event reporter. Every Execute first asks HaveSubstitutor
 * about the manager and fails when it refuses. Failures found here are logged at the failure level
 * and answered false. The two reporter commands answer true without doing anything when no
 * reporter is given.
 */
#include "updater/CoreCommands.h"

#include "updater/CommandSupport.h"
#include "updater/Conversions.h"
#include "updater/EventReporter.h"
#include "updater/SubstitutionManager.h"
#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {

bool CSetVariableCommand::Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter*) {
    if (!HaveSubstitutor(manager)) return false;
    std::wstring key;
    std::wstring value;
    // Both attributes must be present. Substitution runs on key and value alike, so the variable's
    // name may itself be built from other variables.
    if (!ReadPair(attributes, L"Key", L"Value", key, value)) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to read key or value attribute of SETVAR command");
        return false;
    }
    if (!manager->Substitute(key) || !manager->Substitute(value)) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to substitute variables for the SETVAR command");
        return false;
    }
    if (!manager->SetVariable(key, value)) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to set the variable");
        return false;
    }
    return true;
}

bool CLogCommand::Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter*) {
    if (!HaveSubstitutor(manager)) return false;
    std::wstring levelText;
    std::wstring message;
    if (!ReadPair(attributes, L"Level", L"Message", levelText, message)) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to read level and/or message attribute of log command");
        return false;
    }
    if (!manager->Substitute(levelText) || !manager->Substitute(message)) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to substitute variables for the LOG command");
        return false;
    }
    // The level starts at the failure level. A Level that TryParseInt32 rejects (such as "2x" or
    // an empty text, since the whole text must be a number) is logged as invalid, but the message
    // still goes out at that level.
    int level = kUpdaterLevelFailure;
    if (const auto parsed = TryParseInt32(levelText)) {
        level = *parsed;
    } else {
        UPD_LOG(kUpdaterLevelFailure, L"Invalid log level: %s", levelText);
    }
    // A parsed level outside 0..4, such as "7" or "-1", fails the command and the message is not
    // logged.
    if (level < 0 || level > 4) {
        UPD_LOG(kUpdaterLevelFailure, L"Invalid log level: %d", level);
        return false;
    }
    UPD_LOG(level, L"ZUV XML Log: %s", message);
    return true;
}

bool CSetCustomDimensionCommand::Execute(const AttributeMap& attributes, CSubstitutionManager* manager,
                                         IEventReporter* reporter) {
    if (!HaveSubstitutor(manager)) return false;
    // The reporter check comes before the attributes are read, so without a reporter even a SET_CD
    // that lacks Name or Value succeeds.
    if (reporter == nullptr) {
        UPD_LOG(kUpdaterLevelInfo, L"Encountered SET_CD, but no event reporter was defined");
        return true;
    }
    std::wstring name;
    std::wstring value;
    if (!ReadPair(attributes, L"Name", L"Value", name, value)) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to read name or value attribute of SET_CD command");
        return false;
    }
    if (!manager->Substitute(name) || !manager->Substitute(value)) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to substitute variables for the SET_CD command");
        return false;
    }
    // The command's result is whatever the reporter answers; this path logs nothing when the
    // reporter answers false.
    return reporter->SetCustomDimension(name, value);
}

bool CSendEventCommand::Execute(const AttributeMap& attributes, CSubstitutionManager* manager,
                                IEventReporter* reporter) {
    if (!HaveSubstitutor(manager)) return false;
    if (reporter == nullptr) {
        UPD_LOG(kUpdaterLevelInfo, L"Encountered SEND_EVENT, but no event reporter was defined");
        return true;
    }
    auto name = FindAttribute(attributes, L"Name");
    if (!name) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to read name attribute of SEND_EVENT command");
        return false;
    }
    if (!manager->Substitute(*name)) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to substitute variables for the SEND_EVENT command");
        return false;
    }
    // Value is optional: when it is absent it is passed on empty, and only a present one is
    // substituted.
    auto value = FindAttribute(attributes, L"Value");
    if (value && !manager->Substitute(*value)) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to substitute value variable for the SEND_EVENT command");
        return false;
    }
    // SendEvent's outcome is not checked; once control reaches this point the command succeeds.
    reporter->SendEvent(*name, value);
    return true;
}

}  // namespace NBoot::NXmlUpdater
