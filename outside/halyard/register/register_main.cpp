// halyard-register: registers the client services platform stand-in (libhalyard.so) as the COM
// server of the Halyard client and generic cache classes, or removes that registration.
//
//   halyard-register [--server PATH]   register PATH (default: libhalyard.so beside this program)
//   halyard-register --unregister      remove both classes' registration
//
// Works on the registry of the sandbox when LODESTAR_ROOT is set. Exit status: 0 success, 1
// failure (message on standard error), 2 usage error.
#include <cstdio>
#include <filesystem>
#include <string>

#include "outside/halyard/register/HalyardRegistration.h"
#include "platform/files/FilePath.h"
#include "platform/text/Utf.h"
#include "support/cli/CommandLineHelp.h"

namespace {

constexpr const char* kUsage =
    "Usage: halyard-register [--server PATH]\n"
    "  or:  halyard-register --unregister\n"
    "Registers the Halyard stand-in library (default: libhalyard.so beside this program) under\n"
    "HKCR\\CLSID for the Halyard client and generic cache classes, or removes that registration.\n"
    "\n"
    "Options:\n"
    "  --server PATH  the library to register\n"
    "  --unregister   remove the registration\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 done; 1 failed; 2 for a usage error.\n";

int UsageError(const std::string& message) { return Lodestar::Cli::UsageError("halyard-register", message, kUsage); }

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    std::string server;
    // Every argument is first checked for help or version, with "-h" mapped to "--help", so those
    // answer at once wherever they appear in the arguments.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (const auto status =
                Lodestar::Cli::AnswerHelpOrVersion(arg == "-h" ? "--help" : arg, "halyard-register", kUsage))
            return *status;
        if (arg == "--unregister") {
            unregister = true;
        } else if (arg == "--server") {
            // Without a following argument the option has no path, which is a usage error with
            // status 2.
            if (i + 1 >= argc) return UsageError("--server needs a path");
            server = argv[++i];
        } else {
            return UsageError("unknown argument '" + arg + "'");
        }
    }
    // Unregistering works on fixed class keys and never uses a library path, so giving both
    // options is rejected.
    if (unregister && !server.empty()) return UsageError("--unregister takes no --server");

    if (unregister) {
        const DWORD rc = Lodestar::Halyard::UnregisterServer();
        if (rc != ERROR_SUCCESS) {
            std::fprintf(stderr, "halyard-register: cannot remove the registration (error %u)\n", rc);
            return 1;
        }
        std::puts("halyard-register: the Halyard classes are no longer registered");
        return 0;
    }

    // Passing error_code to the filesystem calls below makes them report failures instead of
    // throwing.
    std::error_code error;
    if (server.empty()) {
        // With no --server, the library is looked for in the folder of the running executable,
        // under kServerLibraryName.
        const auto program = Lodestar::Files::CurrentExecutablePath();
        if (!program) {
            std::fputs("halyard-register: cannot find this program's folder; give --server\n", stderr);
            return 1;
        }
        // The executable's wide path goes through UTF-8 so std::filesystem can take its parent and
        // append the library name.
        server = (std::filesystem::path(Lodestar::Text::WideToUtf8(*program)).parent_path() /
                  Lodestar::Halyard::kServerLibraryName)
                     .string();
    }
    // A relative --server is resolved against the current directory, so the registry stores a path
    // that does not depend on the working directory of a later loader.
    const std::filesystem::path path = std::filesystem::absolute(server, error);
    // A missing path, a directory or a failed status check all end here with status 1, before
    // anything is written to the registry.
    if (error || !std::filesystem::is_regular_file(path, error)) {
        std::fprintf(stderr, "halyard-register: no server library at '%s'\n", server.c_str());
        return 1;
    }
    // The path is turned back into wide text because the registry layer stores REG_SZ values from
    // wide strings.
    const DWORD rc = Lodestar::Halyard::RegisterServer(Lodestar::Text::Utf8ToWide(path.string()));
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "halyard-register: cannot write the registration (error %u)\n", rc);
        return 1;
    }
    std::printf("halyard-register: the Halyard classes are served by %s\n", path.c_str());
    return 0;
}
