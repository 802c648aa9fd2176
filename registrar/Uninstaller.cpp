#include "registrar/Uninstaller.h"

#include "platform/files/FilePath.h"
#include "platform/process/MoveFile.h"
#include "platform/process/Process.h"
#include "support/registry/RegKey.h"

namespace Zentra::Registrar {
namespace {

constexpr const wchar_t* kSettingsKey = L"Software\\Veltra\\VxInst\\InstallSettings";
constexpr const wchar_t* kInstallDir = L"Install Dir";
constexpr const wchar_t* kInfoFile = L"$(FOLDERID_ProgramFilesCommon)\\Veltra\\Trellis\\vxtrellis.inf";
constexpr const wchar_t* kClientFolder = L"$(FOLDERID_ProgramFilesCommon)\\Veltra\\Trellis";
constexpr ULONG kMaxPath = 260;

}  // namespace

// With no replacements given, a default CommonReplacements is made, so replacements_ is never
// null.
CUninstaller::CUninstaller(std::shared_ptr<Mantle::CommonReplacements> replacements)
    : replacements_(replacements ? std::move(replacements) : std::make_shared<Mantle::CommonReplacements>()) {}

CUninstaller::~CUninstaller() = default;

bool CUninstaller::Run() {
    try {
        using namespace Lodestar::Process;
        Mantle::CRegKey settings;
        if (settings.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ) != ERROR_SUCCESS) return false;
        // The buffer is zero-filled, and `chars` passes its size in to the query.
        wchar_t folder[kMaxPath] = {};
        ULONG chars = kMaxPath;
        if (settings.QueryStringValue(kInstallDir, folder, &chars) != ERROR_SUCCESS) return false;
        settings.Close();

        std::wstring info = kInfoFile;
        replacements_->Expand(info);
        // Both paths are quoted, so spaces in them stay within one argument.
        const std::wstring commandLine =
            L"\"" + std::wstring(folder) + L"\\" + L"VxInst.exe" + L"\"" + L" /uninstall " + L"\"" + info + L"\"";
        std::unique_ptr<CProcess> installer;
        StartOptions options;
        options.inheritHandles = false;
        options.creationFlags = kCreateNoWindow | kNormalPriorityClass;
        if (CProcess::Create(commandLine, options, installer) != ERROR_SUCCESS) return false;
        // Any wait result other than the process ending stops Run before anything is scheduled.
        if (installer->Wait(kInfinite) != kWaitObject0) return false;
        DWORD exitCode = 0;
        if (!installer->GetExitCode(exitCode)) return false;

        std::wstring client = kClientFolder;
        replacements_->Expand(client);
        // Deletion is scheduled only when the client path expanded to something and every
        // placeholder that was found was replaced.
        const auto counts = replacements_->GetCounts();
        if (!client.empty() && counts.found == counts.replaced) {
            // When the executable's path is not available, that entry is skipped and the rest are
            // still scheduled.
            if (const auto self = Lodestar::Files::CurrentExecutablePath())
                MoveFileExW(self->c_str(), nullptr, kMoveFileDelayUntilReboot);
            MoveFileExW((client + L"\\appregistry.dat").c_str(), nullptr, kMoveFileDelayUntilReboot);
            // The lock file beside it, or the folder would not be empty when its turn comes.
            MoveFileExW((client + L"\\appregistry.dat.lock").c_str(), nullptr, kMoveFileDelayUntilReboot);
            MoveFileExW(client.c_str(), nullptr, kMoveFileDelayUntilReboot);
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace Zentra::Registrar
