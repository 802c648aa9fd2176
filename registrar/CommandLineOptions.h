// The registrar's command-line options: a table of names and help texts, and the parse of the
// arguments against it.
//
// Every argument that starts with '-' or '/' is an option; others are ignored. "/name" has an
// empty value, "/name=value" the text after the first '='. A name not in the table (exact,
// case-sensitive) fails the parse. The program name (argv[0]) is not parsed: on Linux it is
// usually an absolute path, which starts with '/'. Pure; nothing throws but std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Zentra::Registrar {

struct OptionInfo {
    std::wstring name;
    std::wstring help;  // kept with the option, never printed
};

// "register" and "unregister".
const std::vector<OptionInfo>& EnlistOptions();

using ParsedOptions = std::vector<std::pair<std::wstring, std::wstring>>;

// Parses `arguments` (without the program name); nullopt when an option is not in `table`.
std::optional<ParsedOptions> ParseOptions(const std::vector<std::wstring>& arguments,
                                          const std::vector<OptionInfo>& table);

// The value of the first occurrence of `name`, or nullopt when it does not occur.
std::optional<std::wstring> OptionValue(const ParsedOptions& options, std::wstring_view name);

}  // namespace Zentra::Registrar
