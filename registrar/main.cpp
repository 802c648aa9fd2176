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
        for (int i = 0; i < argc; ++i) arguments.push_back(Lodestar::Text::Utf8ToWide(argv[i]));
        return Zentra::Registrar::CEnlist().Run(arguments);
    } catch (...) {
        return Zentra::Registrar::kExitFailure;
    }
}
