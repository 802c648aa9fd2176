/*
 * Handles one register or unregister request. It checks the single argument, resolves the registry
 * path, locks the file, loads and changes the registry and saves it. After the last code is
 * removed it also runs the uninstaller. Every failure and any exception becomes kExitFailure.
 */
#include "registrar/Enlist.h"

#include "platform/files/FileLock.h"
#include "platform/files/FilePath.h"
#include "registrar/CommandLineOptions.h"
#include "registrar/ReferenceManager.h"

namespace Zentra::Registrar {

// Null services are replaced with defaults. The default uninstaller uses replacements_, which is
// ready because it is declared before uninstaller_; the parameter itself has already been moved
// from.
CEnlist::CEnlist(std::shared_ptr<Mantle::CommonReplacements> replacements, std::shared_ptr<FileIO> files,
                 std::shared_ptr<CUninstaller> uninstaller, int lockTimeoutMs)
    : lockTimeoutMs_(lockTimeoutMs),
      replacements_(replacements ? std::move(replacements) : std::make_shared<Mantle::CommonReplacements>()),
      files_(files ? std::move(files) : std::make_shared<FileIO>()),
      uninstaller_(uninstaller ? std::move(uninstaller) : std::make_shared<CUninstaller>(replacements_)) {}

int CEnlist::Run(const std::vector<std::wstring>& arguments) {
    try {
        const auto& table = EnlistOptions();
        // The program name plus exactly one option.
        if (arguments.size() != 2) return kExitFailure;
        const auto options = ParseOptions(std::vector<std::wstring>(arguments.begin() + 1, arguments.end()), table);
        if (!options) return kExitFailure;

        std::wstring path = L"$(FOLDERID_ProgramFilesCommon)\\Veltra\\Trellis";
        replacements_->Expand(path);
        // A client folder that cannot be resolved (no such folder) would leave a relative path.
        if (const auto counts = replacements_->GetCounts(); counts.found != counts.replaced) return kExitFailure;
        path += L"\\";
        path += L"appregistry.dat";
        // Other enlist runs may change the registry at the same time: the whole load, change,
        // save and uninstall happens under one lock, so that no run's change is lost.
        Lodestar::Files::FileLock lock;
        // Acquire gives 0 on success. lock lives until Run returns, so it covers the load, the
        // save and the uninstall.
        if (lock.Acquire(Lodestar::Files::ToPosixPath(path), lockTimeoutMs_) != 0) return kExitFailure;
        ReferenceManager registry(
            std::make_shared<JSONReferenceProvider>(std::make_shared<JSONParser>(), files_, path));
        if (!registry.Load()) return kExitFailure;
        std::size_t count = registry.Count();

        if (const auto code = OptionValue(*options, L"register")) {
            if (code->empty() || !registry.Add(*code)) return kExitFailure;
            return registry.Save() ? kExitSuccess : kExitFailure;
        }
        if (const auto code = OptionValue(*options, L"unregister")) {
            if (code->empty() || !registry.Remove(*code)) return kExitFailure;
            // count now tracks the codes left. E.g. with one code registered and then removed,
            // count is 0, so the uninstaller runs after the emptied registry is saved.
            --count;
            if (!registry.Save()) return kExitFailure;
            if (count > 0) return kExitSuccess;
            return uninstaller_->Run() ? kExitSuccess : kExitFailure;
        }
        // Reached when the one argument is not an option, e.g. "enlist CODE", which parses to no
        // options.
        return kExitFailure;
    } catch (...) {
        return kExitFailure;
    }
}

}  // namespace Zentra::Registrar
