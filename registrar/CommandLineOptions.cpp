/*
 * Splits command-line arguments into (name, value) pairs in argument order, checks each name
 * against an option table, and looks values up by name.
 */
#include "registrar/CommandLineOptions.h"

namespace Zentra::Registrar {

const std::vector<OptionInfo>& EnlistOptions() {
    static const std::vector<OptionInfo> options = {
        {L"register", L"Registers provided app code with Trellis."},
        {L"unregister", L"Unregisters provided app code with Trellis."},
    };
    return options;
}

std::optional<ParsedOptions> ParseOptions(const std::vector<std::wstring>& arguments,
                                          const std::vector<OptionInfo>& table) {
    ParsedOptions parsed;
    for (const auto& arg : arguments) {
        // E.g. "/register=AB=C" gives name "register" and value "AB=C", and "/register" gives an
        // empty value. "/" gives an empty name, which is not in the table, so the parse fails.
        if (arg.empty() || (arg[0] != L'-' && arg[0] != L'/')) continue;
        const std::size_t eq = arg.find(L'=');
        std::wstring name = eq == std::wstring::npos ? arg.substr(1) : arg.substr(1, eq - 1);
        std::wstring value = eq == std::wstring::npos ? std::wstring() : arg.substr(eq + 1);
        bool known = false;
        for (const auto& option : table) known = known || option.name == name;
        if (!known) return std::nullopt;
        // Repeated options are all kept in order, and OptionValue returns the first.
        parsed.emplace_back(std::move(name), std::move(value));
    }
    return parsed;
}

std::optional<std::wstring> OptionValue(const ParsedOptions& options, std::wstring_view name) {
    for (const auto& [n, v] : options)
        if (n == name) return v;
    return std::nullopt;
}

}  // namespace Zentra::Registrar
