// The commands that fetch, run and unpack files:
//   DOWNLOAD           CDownloadCommand         Location, DestDir[, DestFile][, MD5]: stores the
//                                               file in DestDir (made with its parents), checks
//                                               the signature of a ".exe*" or ".cab*" file and
//                                               the MD5 prefix; a file that fails is deleted
//   EXECUTE_LOCAL      CExecuteLocalCommand     Command[, Param][, HideWindow][, DeleteFile]:
//                                               checks the program's signature, runs it in the
//                                               folder "[.]", waits for it and sets "?" to its
//                                               exit code
//   EXTRACT_CAB_LOCAL  CExtractCabLocalCommand  Source, DestDir[, DeleteFile]: checks the
//                                               cabinet's signature and unpacks it (CabParser.h)
//
// Every attribute is substituted before use. A DestFile that is not a plain file name (a path
// separator, "." or "..") is refused, since the update file may come from anywhere. A file's
// signature is checked with the built-in trust policy (support/crypto/SignatureCheck.h): PE
// programs and cabinets carry an Authenticode signature, other files (Linux programs) an
// appended one. EXECUTE_LOCAL runs exactly the file whose signature it checked (a name without
// a folder is looked up as the process layer looks it up, "x.exe" falls back to "x"), and gives a
// verified file that lacks it permission to execute. HideWindow is accepted and has no effect.
//
// Failures are logged to the updater log (level 1) with the messages in FileCommands.cpp and
// answered false, which ends the run; a failed deletion after use only logs. Stateless apart from
// DOWNLOAD's manager (for its progress); the updater's thread; blocking.
#pragma once

#include "updater/Command.h"

namespace NBoot::NXmlUpdater {

class CCommandManager;

class CDownloadCommand : public ICommand {
public:
    // `owner` (may be null) tells downloads whom to report progress to.
    explicit CDownloadCommand(const CCommandManager* owner) : owner_(owner) {}
    bool Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter* reporter) override;

private:
    const CCommandManager* owner_;
};

class CExecuteLocalCommand : public ICommand, public CCommandFactorySupport<CExecuteLocalCommand> {
public:
    bool Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter* reporter) override;
};

class CExtractCabLocalCommand : public ICommand, public CCommandFactorySupport<CExtractCabLocalCommand> {
public:
    bool Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter* reporter) override;
};

// Makes `path` (the system's path form; relative to the current folder) with every missing parent.
// 0, or 87 for an empty path, 3 when the current folder cannot be read, 82 when a folder cannot be
// made (an existing folder is fine).
unsigned CreateDestinationDirectory(const std::wstring& path);

}  // namespace NBoot::NXmlUpdater
