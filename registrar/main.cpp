// enlist: registers or unregisters an application code with the analytics client (Enlist.h).
#include <string>
#include <vector>

#include "platform/process/SafeLibrarySearch.h"
#include "platform/text/Utf.h"
#include "registrar/Enlist.h"

int main(int argc, char** argv) {
    if (!Lodestar::Process::EnableSafeLibrarySearch()) return Zentra::Registrar::kExitFailure;
    try {
        std::vector<std::wstring> arguments;
        for (int i = 0; i < argc; ++i) {
            // Replacement characters would make different codes the same one: refuse instead.
            auto argument = Lodestar::Text::TryUtf8ToWide(argv[i]);
            if (!argument) return Zentra::Registrar::kExitFailure;
            arguments.push_back(std::move(*argument));
        }
        return Zentra::Registrar::CEnlist().Run(arguments);
    } catch (...) {
        return Zentra::Registrar::kExitFailure;
    }
}
