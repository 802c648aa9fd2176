// lodestar-trace: starts, stops and shows the trace session that lets the engine's diagnostics
// reach the systemd journal. Without a session the engine writes no diagnostics at all.
//
//   lodestar-trace start [--level N] [--flags X] [--application NAME]
//   lodestar-trace stop [--application NAME]
//   lodestar-trace status [--application NAME]
//
// The session is a volatile registry key (support/logbackends/TraceSession.h) that running
// engines watch, so it takes effect at once and ends at reboot at the latest. Level N (1..6) is
// the lowest level written (level 3 always is); flags are passed on as ETW enable flags. Exit
// status: 0 success (status: a session is on), 1 failure or, for status, no session; messages on
// standard error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "support/logbackends/TraceSession.h"

namespace {

constexpr const char* kUsage =
    "usage: lodestar-trace start [--level N] [--flags X] [--application NAME]\n"
    "       lodestar-trace stop [--application NAME]\n"
    "       lodestar-trace status [--application NAME]\n"
    "\n"
    "  --level N           write messages of level N (1..6) and above, and level 3 (default 1: all)\n"
    "  --flags X           enable flags handed to the engine (decimal or 0x hex; default 0)\n"
    "  --application NAME  the application whose provider to trace (default: the engine's own)\n";

std::optional<std::uint32_t> ParseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || text[0] == '-' || value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

int Usage() {
    std::fputs(kUsage, stderr);
    return 1;
}

std::string ErrorText(DWORD rc) {
    if (rc == ERROR_ACCESS_DENIED) return "access denied (starting and stopping a session needs root)";
    return "error " + std::to_string(rc);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    std::uint32_t level = 1, flags = 0;
    std::optional<std::wstring> application;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (option == "--level" && command == "start") {
            const auto n = ParseNumber(value);
            if (!n || *n < 1 || *n > 6) return Usage();
            level = *n;
        } else if (option == "--flags" && command == "start") {
            const auto n = ParseNumber(value);
            if (!n) return Usage();
            flags = *n;
        } else if (option == "--application") {
            application = Lodestar::Text::Utf8ToWide(value);
        } else {
            return Usage();
        }
    }
    if (command != "start" && command != "stop" && command != "status") return Usage();

    ETWLogging::internal::ETWAppProperties properties;
    if (properties.Initialize(application) != ERROR_SUCCESS) {
        std::fputs("lodestar-trace: unknown application (no logging properties in the registry)\n", stderr);
        return 1;
    }
    int status = 0;
    if (command == "start") {
        ETWLogging::TraceSession session;
        if (const DWORD rc = ETWLogging::StartTraceSession(properties, level, flags, session); rc != ERROR_SUCCESS) {
            std::fprintf(stderr, "lodestar-trace: cannot start the session: %s\n", ErrorText(rc).c_str());
            status = 1;
        } else {
            std::printf("trace session %016llx started: level %u, flags 0x%x\n",
                        static_cast<unsigned long long>(session.session), session.level, session.flags);
        }
    } else if (command == "stop") {
        const DWORD rc = ETWLogging::StopTraceSession(properties);
        if (rc == ERROR_FILE_NOT_FOUND) {
            std::fputs("lodestar-trace: no trace session is on\n", stderr);
            status = 1;
        } else if (rc != ERROR_SUCCESS) {
            std::fprintf(stderr, "lodestar-trace: cannot stop the session: %s\n", ErrorText(rc).c_str());
            status = 1;
        } else {
            std::puts("trace session stopped");
        }
    } else {
        if (const auto session = ETWLogging::ReadTraceSession(properties)) {
            std::printf("trace session %016llx on: level %u, flags 0x%x\n",
                        static_cast<unsigned long long>(session->session), session->level, session->flags);
        } else {
            std::puts("no trace session");
            status = 1;
        }
    }
    Lodestar::Registry::CloseIdleHives();
    return status;
}
