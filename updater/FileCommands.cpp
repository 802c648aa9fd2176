/*
 * Implements the DOWNLOAD, EXECUTE_LOCAL and EXTRACT_CAB_LOCAL commands. Each Execute first needs
 * a substitution manager. It then reads and substitutes its attributes, does its file work, and
 * answers false at the first failure, after logging it. DOWNLOAD stores the file through
 * StoreOnDisk. A stored file whose extension begins with ".exe" or ".cab" must pass FileIsTrusted
 * before its MD5 prefix is compared, and failing either check deletes the file. EXECUTE_LOCAL
 * resolves the program to an absolute path, checks that path's signature, starts exactly that
 * path, and stores the exit code in "?". Every Execute turns any exception into a logged false.
 */
#include "updater/FileCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <memory>

#include "platform/files/FilePath.h"
#include "platform/process/Process.h"
#include "platform/text/Utf.h"
#include "support/crypto/SignatureCheck.h"
#include "updater/CabParser.h"
#include "updater/CommandManager.h"
#include "updater/CommandSupport.h"
#include "updater/Conversions.h"
#include "updater/DownloadFile.h"
#include "updater/SubstitutionManager.h"
#include "updater/UpdateObserver.h"

namespace NBoot::NXmlUpdater {
namespace {

using Lodestar::Files::ToPosixPath;
using Lodestar::Text::Utf8ToWide;

// Results of CreateDestinationDirectory, numbered as its header lists them.
constexpr unsigned kErrorPathNotFound = 3;
constexpr unsigned kErrorCannotMake = 82;
constexpr unsigned kErrorInvalidParameter = 87;
// EXECUTE_LOCAL cuts its command line to this many characters before taking Param's part from it.
constexpr std::size_t kMaxCommandLine = 259;

// The built-in file check, with the reason it failed in the updater log (level 3).
bool FileIsTrusted(const std::string& posixPath) {
    const auto verdict = NSignatureCheck::CheckFileSignature(posixPath);
    if (!verdict.trusted) {
        // Records the verifier's reason. The caller adds its own level-1 failure message.
        UPD_LOG(kUpdaterLevelInfo, L"File signature of %s not trusted: %s", Utf8ToWide(posixPath),
                Utf8ToWide(verdict.reason));
    }
    return verdict.trusted;
}

// A name of a file in the destination folder itself, nothing more.
bool IsPlainFileName(const std::wstring& name) {
    // Separators of both styles are refused, so DestFile cannot leave DestDir. For example,
    // "a.bin" passes, while "..\a.bin", "sub/a.bin", "." and ".." fail.
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/") == std::wstring::npos;
}

// DeleteFile: exactly "TRUE" or "FALSE"; anything else logs `message` and counts as false.
bool ReadDeleteFlag(const AttributeMap& attributes, CSubstitutionManager& manager, const wchar_t* message,
                    bool& deleteFile, bool& ok) {
    // With no DeleteFile attribute, the result is no deletion and success.
    deleteFile = false;
    ok = true;
    auto text = FindAttribute(attributes, L"DeleteFile");
    if (!text) return true;
    // A substitution failure is the only case that sets ok to false and so stops the caller.
    if (!manager.Substitute(*text)) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to substitute DeleteFile attribute");
        ok = false;
        return false;
    }
    // A value that is not a boolean is logged with the caller's message and means no deletion, but
    // ok stays true and the command goes on.
    if (!TryParseBool(*text, deleteFile)) {
        UPD_LOG(kUpdaterLevelFailure, message);
        deleteFile = false;
    }
    return true;
}

bool NeedsSignature(const std::wstring& storedPath) {
    const std::wstring extension = AsciiLower(Lodestar::Files::SplitPath(storedPath).extension);
    // The lower-cased extension is matched as a prefix, so ".EXE", ".exe" and ".cab2" need a
    // signature, while ".msi" or no extension do not.
    return extension.starts_with(L".exe") || extension.starts_with(L".cab");
}

// The program a verified file may be run as: execute permission wherever it may be read.
void AllowExecution(const std::string& posixPath) {
    struct stat st {};
    // The mode is left alone when this process can already execute the file, when stat fails, or
    // when the path is not a regular file.
    if (::access(posixPath.c_str(), X_OK) == 0 || ::stat(posixPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Each read bit shifted right by two becomes the matching execute bit. For example, 0644 gives
    // 0644 | 0111 = 0755, and 0600 gives 0700.
    const mode_t mode = st.st_mode & 07777;
    ::chmod(posixPath.c_str(), mode | ((mode & 0444) >> 2));
}

}  // namespace

unsigned CreateDestinationDirectory(const std::wstring& path) {
    if (path.empty()) return kErrorInvalidParameter;
    std::filesystem::path target(ToPosixPath(path));
    std::error_code error;
    // A relative path is joined to the current folder. If that folder cannot be read, the answer
    // is kErrorPathNotFound.
    if (target.is_relative()) {
        const auto current = std::filesystem::current_path(error);
        if (error) return kErrorPathNotFound;
        target = current / target;
    }
    std::filesystem::create_directories(target, error);
    // The is_directory check also catches a path that exists but is not a folder; both cases give
    // kErrorCannotMake.
    if (error || !std::filesystem::is_directory(target, error)) return kErrorCannotMake;
    return 0;
}

bool CDownloadCommand::Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter*) {
    if (!HaveSubstitutor(manager)) return false;
    try {
        auto location = FindAttribute(attributes, L"Location");
        auto destDir = FindAttribute(attributes, L"DestDir");
        if (!location || !destDir) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to read Location and/or DestDir attribute of DOWNLOAD command");
            return false;
        }
        // A missing MD5 becomes empty, which skips the digest comparison below.
        std::wstring md5 = FindAttribute(attributes, L"MD5").value_or(L"");
        auto destFile = FindAttribute(attributes, L"DestFile");
        // Every attribute is substituted before DestFile is vetted, so the check sees the final
        // name.
        if (!manager->Substitute(*location) || !manager->Substitute(*destDir) || !manager->Substitute(md5) ||
            (destFile && !manager->Substitute(*destFile))) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to get substitute download variables");
            return false;
        }
        if (destFile && !IsPlainFileName(*destFile)) {
            UPD_LOG(kUpdaterLevelFailure, L"DestFile is not a file name: %s", *destFile);
            return false;
        }
        // The folder is made first because StoreOnDisk needs DestDir to exist.
        if (const unsigned code = CreateDestinationDirectory(*destDir); code != 0) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to create destination directory (%d)", code);
            return false;
        }
        NHttp::NDownloadFile::DownloadProgress progress;
        // Progress is forwarded only when there is an owner and it has an observer; otherwise
        // StoreOnDisk gets an empty callback.
        if (IUpdateObserver* observer = owner_ != nullptr ? owner_->Observer() : nullptr) {
            // location is captured by reference. The callback runs only inside StoreOnDisk below,
            // while location is still alive.
            progress = [observer, &location](std::uint64_t received, std::uint64_t total) {
                observer->OnDownloadProgress(*location, received, total);
            };
        }
        // overwrite is passed as true, so an existing file of the same name is replaced. stored
        // receives the final path and digest the lower-case hexadecimal MD5.
        std::wstring stored;
        std::wstring digest;
        // A download that fails leaves the destination as it was: there is nothing to delete.
        if (!NHttp::NDownloadFile::StoreOnDisk(*location, *destDir, destFile ? destFile->c_str() : nullptr, stored,
                                               true, digest, progress)) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to download %s", *location);
            return false;
        }
        const std::string posix = ToPosixPath(stored);
        // The signature is checked before the MD5, so an untrusted file is deleted even when its
        // digest matches.
        if (NeedsSignature(stored) && !FileIsTrusted(posix)) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to verify signature, deleting file: %s", stored);
            ::unlink(posix.c_str());
            return false;
        }
        // MD5 is compared case-insensitively as a prefix of the 32-digit digest. "AB12" matches a
        // digest that starts "ab12", while a value longer than the digest never matches.
        if (!md5.empty() && (md5.size() > digest.size() || AsciiLower(md5) != digest.substr(0, md5.size()))) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to verify MD5, deleting file: %s", stored);
            ::unlink(posix.c_str());
            return false;
        }
        return true;
    } catch (...) {
        UPD_LOG(kUpdaterLevelFailure, L"DOWNLOAD failed unexpectedly");
        return false;
    }
}

bool CExecuteLocalCommand::Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter*) {
    using namespace Lodestar::Process;
    if (!HaveSubstitutor(manager)) return false;
    try {
        auto command = FindAttribute(attributes, L"Command");
        if (!command) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to read Command attribute of EXECUTE_LOCAL command");
            return false;
        }
        std::wstring param = FindAttribute(attributes, L"Param").value_or(L"");
        std::wstring hideWindow = FindAttribute(attributes, L"HideWindow").value_or(L"FALSE");
        // The working folder is whatever the manager substitutes for "[.]".
        std::wstring workingDirectory = L"[.]";
        if (!manager->Substitute(workingDirectory) || !manager->Substitute(*command) || !manager->Substitute(param) ||
            !manager->Substitute(hideWindow)) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to get temporary working directory and/or do substitutions");
            return false;
        }
        bool deleteFile = false;
        bool ok = true;
        // Only ok is checked. An unparsable DeleteFile still lets the program run, without
        // deleting it afterwards.
        ReadDeleteFlag(attributes, *manager, L"Failed to parse KeepFile as a boolean - default to false", deleteFile,
                       ok);
        if (!ok) return false;

        // The file that runs is the file whose signature was checked: the program is resolved once,
        // to an absolute path, and started by that path.
        std::optional<std::string> program = ResolveProgram(*command);
        // A relative result is prefixed with the current folder. If that folder cannot be read,
        // the program counts as unresolved and fails the check below.
        if (program && !program->starts_with('/')) {
            char current[PATH_MAX];
            if (::getcwd(current, sizeof current) == nullptr)
                program.reset();
            else
                program = std::string(current) + "/" + *program;
        }
        // A resolved path containing a backslash or a double quote is treated as unresolved; a
        // quote would end the quoted program early in the start line built below.
        if (program && program->find_first_of("\\\"") != std::string::npos) program.reset();
        // An unresolved program and an untrusted one are both logged as a failed signature check.
        if (!program || !FileIsTrusted(*program)) {
            UPD_LOG(kUpdaterLevelFailure, L"Signature check failed for command %s", *command);
            return false;
        }
        // Execute permission is added only after the signature has passed.
        AllowExecution(*program);

        // commandLine uses Command as written in the update file. It is what the log shows and
        // what Param's part is cut from.
        std::wstring commandLine = L"\"" + *command + L"\" " + param;
        if (commandLine.size() > kMaxCommandLine) commandLine.resize(kMaxCommandLine);
        // For example, Command "tool" (4 characters) gives programEnd 7, the length of the quoted
        // program plus its space. With Param "-x", the line is 9 characters long, and "-x" starts
        // at 7.
        const std::size_t programEnd = command->size() + 3;  // the quoted program and its space
        // This happens only when the cut to 259 characters leaves fewer than programEnd − 1
        // characters, that is, for a Command of 258 or more characters.
        if (commandLine.size() < programEnd - 1) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to run %s, error (%d)", commandLine, ERROR_FILE_NOT_FOUND);
            return false;
        }
        // The resolved absolute path is quoted and followed by whatever part of Param survived the
        // cut. When nothing lies past programEnd, the program gets no arguments.
        const std::wstring startLine = L"\"" + Utf8ToWide(*program) + L"\" " +
                                       (commandLine.size() > programEnd ? commandLine.substr(programEnd) : L"");
        StartOptions options;
        // Handles are not passed to the child, and it runs in the folder substituted above.
        options.inheritHandles = false;
        options.currentDirectory = workingDirectory;
        std::unique_ptr<CProcess> process;
        if (const DWORD error = CProcess::Create(startLine, options, process); error != ERROR_SUCCESS) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to run %s, error (%d)", commandLine, error);
            return false;
        }
        // There is no time limit, so the updater waits until the program ends.
        if (process->Wait(kInfinite) != kWaitObject0) {
            UPD_LOG(kUpdaterLevelFailure, L"Wait for process failed for command %s", *command);
            return false;
        }
        DWORD exitCode = 0;
        if (!process->GetExitCode(exitCode)) {
            UPD_LOG(kUpdaterLevelFailure, L"Failed to get process exit code (%d)", errno);
            return false;
        }
        // The checked program is removed only after it has ended. A failed removal is logged, and
        // the command still succeeds.
        if (deleteFile && ::unlink(program->c_str()) != 0) {
            UPD_LOG(kUpdaterLevelFailure, L"Failed to delete executable (%d)", errno);
        }
        // The exit code is stored as decimal text, so later steps of the update file can test "?".
        manager->SetVariable(L"?", std::to_wstring(static_cast<unsigned long>(exitCode)));
        return true;
    } catch (...) {
        UPD_LOG(kUpdaterLevelFailure, L"EXECUTE_LOCAL failed unexpectedly");
        return false;
    }
}

bool CExtractCabLocalCommand::Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter*) {
    if (!HaveSubstitutor(manager)) return false;
    try {
        std::wstring source;
        std::wstring destDir;
        if (!ReadPair(attributes, L"Source", L"DestDir", source, destDir)) {
            UPD_LOG(kUpdaterLevelFailure,
                    L"Unable to read Source and/or DestDir attribute of EXTRACT_CAB_LOCAL command");
            return false;
        }
        bool deleteFile = false;
        bool ok = true;
        // DeleteFile is read before the paths are substituted; the same rules as in EXECUTE_LOCAL
        // apply.
        ReadDeleteFlag(attributes, *manager, L"Failed to parse DeleteFile as a boolean - default to false", deleteFile,
                       ok);
        if (!ok) return false;
        if (!manager->Substitute(source) || !manager->Substitute(destDir)) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to substitute variables for the EXTRACT_CAB_LOCAL command");
            return false;
        }
        const std::string posixSource = ToPosixPath(source);
        // The signature is checked before DestDir is made, so an untrusted cabinet leaves no
        // folder behind.
        if (!FileIsTrusted(posixSource)) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to verify signature for file: %s", source);
            return false;
        }
        if (const unsigned code = CreateDestinationDirectory(destDir); code != 0) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to create destination directory (%d)", code);
            return false;
        }
        if (!NArchive::NCab::ExtractCabinet(source, destDir)) {
            UPD_LOG(kUpdaterLevelFailure, L"Failed to extract cab (%s)", source);
            return false;
        }
        // The source cabinet is removed only after a successful extraction.
        if (deleteFile && ::unlink(posixSource.c_str()) != 0) {
            UPD_LOG(kUpdaterLevelFailure, L"Failed to delete src cab (%d)", errno);
        }
        return true;
    } catch (...) {
        UPD_LOG(kUpdaterLevelFailure, L"EXTRACT_CAB_LOCAL failed unexpectedly");
        return false;
    }
}

}  // namespace NBoot::NXmlUpdater
