// The commands that need nothing outside the updater:
//   SETVAR      CSetVariableCommand         Key, Value: sets the variable Key to Value
//   LOG         CLogCommand                 Level, Message: "ZUV XML Log: <Message>" into the
//                                           updater log at Level 0 to 4 (only 0 and 1 reach the
//                                           file); a Level that is no integer counts as 1, one
//                                           outside 0..4 fails
//   SET_CD      CSetCustomDimensionCommand  Name, Value: the reporter's SetCustomDimension
//   SEND_EVENT  CSendEventCommand           Name[, Value]: the reporter's SendEvent
// Without a reporter, SET_CD and SEND_EVENT only log (level 3) and go on. All attributes are
// substituted before use. Failures are logged to the updater log (level 1) and answered false.
// Stateless; the updater's thread.
#pragma once

#include "updater/Command.h"

namespace NBoot::NXmlUpdater {

class CSetVariableCommand : public ICommand, public CCommandFactorySupport<CSetVariableCommand> {
public:
    bool Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter* reporter) override;
};

class CLogCommand : public ICommand, public CCommandFactorySupport<CLogCommand> {
public:
    bool Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter* reporter) override;
};

class CSetCustomDimensionCommand : public ICommand, public CCommandFactorySupport<CSetCustomDimensionCommand> {
public:
    bool Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter* reporter) override;
};

class CSendEventCommand : public ICommand, public CCommandFactorySupport<CSendEventCommand> {
public:
    bool Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter* reporter) override;
};

}  // namespace NBoot::NXmlUpdater
