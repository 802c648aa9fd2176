// HostOptions: the command line of plinth-host and its parser.
//
//   plinth-host [--module PATH] [--name NAME] [--setting NAME=VALUE]... [--v1]
//               [--publish NAME=PAYLOAD]... [--publish-file FILE] [--request NAME=PAYLOAD]...
//               [--publish-delay SECONDS] [--run-for SECONDS]
//
// Messages (publishes and requests) are kept in command-line order; the lines of --publish-file
// (NAME, a tab, PAYLOAD; a trailing carriage return is dropped, empty lines are skipped) take the
// place of the option.
// Seconds are non-negative decimal numbers. Text arguments must be UTF-8.
// Pure functions of their input (ParseHostOptions reads the --publish-file); any thread. Failure
// is a false result with a one-line explanation; nothing throws.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Plinth {

struct BusMessage {
    std::wstring name;
    std::wstring payload;
    bool request = false;  // --request: sent as a request whose reply is printed
};

struct HostOptions {
    std::string modulePath;  // empty: liblodestar.so beside the program
    std::wstring name = L"Lodestar";
    std::vector<std::pair<std::wstring, std::wstring>> settings;
    bool v1 = false;  // InitializeModule (the module opens the bus itself) instead of InitializeModuleV2
    std::vector<BusMessage> publish;
    double publishDelaySeconds = 1.0;
    std::optional<double> runForSeconds;  // none: until SIGINT or SIGTERM
    bool help = false;
};

// The command-line synopsis, and the synopsis with an explanation; both end with a newline.
const char* HostSynopsis();
const char* HostUsage();

// Parses the arguments after the program name. False with `error` set for a usage error.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options, std::string& error);

}  // namespace Plinth
