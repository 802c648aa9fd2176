/*
 * Turns plinth-host's argument list into a HostOptions value and supplies its usage text.
 * ParseHostOptions walks the arguments once and takes the next argument as the value of each
 * option that wants one. It hands each value to a small validator, which writes a one-line message
 * into error and returns false at the first problem. Publishes, requests and the lines of a
 * publish file all go into the one publish list in the order they are met, which keeps
 * command-line order.
 */
#include "outside/host/HostOptions.h"

#include <charconv>
#include <cmath>
#include <fstream>

#include "platform/text/Utf.h"

namespace Plinth {
namespace {

// Longest accepted wait: a year, well inside the range of every clock used with it.
constexpr double kMaxSeconds = 366.0 * 24 * 3600;

// from_chars in fixed format accepts digits with an optional '-' and a decimal point, but no
// exponent and no leading white space. So "1.5" gives 1.5, while "1e3" stops at 'e' and is
// refused, and "-2" parses but is refused as below zero. Anything above kMaxSeconds is refused
// too.
bool ParseSeconds(const std::string& option, const std::string& text, double& seconds, std::string& error) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0 ||
        value > kMaxSeconds) {
        error = option + " wants a number of seconds, not \"" + text + "\"";
        return false;
    }
    seconds = value;
    return true;
}

// On failure wide is left as it was and error names the option.
bool ToWide(const std::string& option, const std::string& text, std::wstring& wide, std::string& error) {
    auto converted = Lodestar::Text::TryUtf8ToWide(text);
    if (!converted) {
        error = option + " argument is not valid UTF-8";
        return false;
    }
    wide = std::move(*converted);
    return true;
}

// NAME<separator>VALUE with a non-empty NAME.
bool SplitPair(const std::string& option, const std::string& text, char separator, std::wstring& name,
               std::wstring& value, std::string& error) {
    // Splits at the first separator, so the value may itself contain it: "a=b=c" gives name a and
    // value b=c, and "a=" gives an empty value. "=b", or a text without the separator, is refused.
    const auto at = text.find(separator);
    if (at == std::string::npos || at == 0) {
        // A tab is shown as <tab> so that the message stays readable on one line.
        error = option + " wants NAME" + (separator == '\t' ? std::string("<tab>") : std::string(1, separator)) +
                "VALUE, not \"" + text + "\"";
        return false;
    }
    return ToWide(option, text.substr(0, at), name, error) && ToWide(option, text.substr(at + 1), value, error);
}

bool ReadPublishFile(const std::string& path, std::vector<BusMessage>& messages, std::string& error) {
    // Binary mode keeps carriage returns, which the loop strips itself, so files with either line
    // ending give the same messages.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read --publish-file " + path;
        return false;
    }
    std::string line;
    // number counts every line, skipped empty ones included, so the line number in an error
    // matches the file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        BusMessage message;
        const std::string where = path + " line " + std::to_string(number);
        // A bad line ends the whole parse; messages already appended from earlier lines stay in
        // the list.
        if (!SplitPair(where, line, '\t', message.name, message.payload, error)) return false;
        messages.push_back(std::move(message));
    }
    // getline stops at end of file or on an error; bad() tells a read error apart from reaching
    // the end.
    if (in.bad()) {
        error = "cannot read --publish-file " + path;
        return false;
    }
    return true;
}

constexpr const char kSynopsis[] = "Usage: plinth-host [OPTION]...\n";

constexpr const char kExplanation[] =
    "Loads the message bus library and the module (both beside this program unless --module says\n"
    "otherwise), creates, initialises and starts the module, publishes the messages --publish-delay\n"
    "seconds (default 1) after the start, and runs until SIGINT or SIGTERM (a second one ends the\n"
    "process at once) or until --run-for seconds have passed. Each line of --publish-file is NAME,\n"
    "a tab, PAYLOAD. Each --request is sent as a bus request at the same time, in command-line order\n"
    "with the publishes; its reply's payload is printed on its own line on standard output.\n"
    "\n"
    "Options:\n"
    "  --module PATH            the module to load (default liblodestar.so beside this program)\n"
    "  --name NAME              the module's name in the host (default Lodestar)\n"
    "  --setting NAME=VALUE     a setting handed to the module (repeatable)\n"
    "  --v1                     initialise without the host's bus connection: the module opens its own\n"
    "  --publish NAME=PAYLOAD   publish a message on the bus (repeatable)\n"
    "  --publish-file FILE      publish each line of FILE (NAME, a tab, PAYLOAD)\n"
    "  --request NAME=PAYLOAD   send a bus request and print its reply (repeatable)\n"
    "  --publish-delay SECONDS  wait this long after the start before publishing (default 1)\n"
    "  --run-for SECONDS        stop after this long (default: run until SIGINT or SIGTERM)\n"
    "  -h, --help               display this help and exit\n"
    "      --version            output version information and exit\n"
    "\n"
    "Exit code 0; 1 when a step (a request included) fails; 2 for a usage error.\n";

}  // namespace

const char* HostSynopsis() { return kSynopsis; }

const char* HostUsage() {
    // Built once, on the first call, as a thread-safe function-local static, so the returned
    // pointer stays valid for the rest of the program.
    static const std::string usage = std::string(kSynopsis) + kExplanation;
    return usage.c_str();
}

bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // --help and --v1 take no value. Setting help does not stop parsing, so later arguments
        // are still checked.
        if (option == "--help" || option == "-h") {
            options.help = true;
            continue;
        }
        if (option == "--v1") {
            options.v1 = true;
            continue;
        }
        const bool takesValue = option == "--module" || option == "--name" || option == "--setting" ||
                                option == "--publish" || option == "--publish-file" || option == "--request" ||
                                option == "--publish-delay" || option == "--run-for";
        if (!takesValue) {
            error = "unknown option \"" + option + "\"";
            return false;
        }
        // The following argument is taken as the value whatever it looks like, so "--name --v1"
        // names the module --v1.
        if (i + 1 >= args.size()) {
            error = option + " wants a value";
            return false;
        }
        const std::string& value = args[++i];
        if (option == "--module") {
            if (value.empty()) {
                error = "--module wants a path";
                return false;
            }
            // Repeated single-valued options overwrite each other: the last --module, --name,
            // --publish-delay or --run-for wins, while settings, publishes and requests
            // accumulate.
            options.modulePath = value;
        } else if (option == "--name") {
            if (!ToWide(option, value, options.name, error)) return false;
        } else if (option == "--setting") {
            std::pair<std::wstring, std::wstring> setting;
            if (!SplitPair(option, value, '=', setting.first, setting.second, error)) return false;
            options.settings.push_back(std::move(setting));
        } else if (option == "--publish") {
            BusMessage message;
            if (!SplitPair(option, value, '=', message.name, message.payload, error)) return false;
            options.publish.push_back(std::move(message));
        } else if (option == "--request") {
            BusMessage message;
            if (!SplitPair(option, value, '=', message.name, message.payload, error)) return false;
            message.request = true;
            // Requests share the publish list, flagged as requests, so they keep their place among
            // the publishes.
            options.publish.push_back(std::move(message));
        } else if (option == "--publish-file") {
            if (!ReadPublishFile(value, options.publish, error)) return false;
        } else if (option == "--publish-delay") {
            if (!ParseSeconds(option, value, options.publishDelaySeconds, error)) return false;
        } else {
            // Only --run-for reaches this branch, being the one option in takesValue not handled
            // above.
            double seconds = 0;
            if (!ParseSeconds(option, value, seconds, error)) return false;
            options.runForSeconds = seconds;
        }
    }
    return true;
}

}  // namespace Plinth
