/*
 * Maps each Mantle message kind to a diagnostic level and forwards the message through Bridge of
 * the diagnostic logger that already exists; with none, the message is dropped.
 */
#include "support/logging/MantleLogHandler.h"

#include "support/logging/DiagnosticLogger.h"

namespace ETWLogging {

std::uint32_t CMantleLogHandler::LevelForKind(int kind) {
    switch (kind) {
    case 0:
    case 1:
        return 1;
    case 2:
        return 4;
    default:
        return 2;
    }
}

void CMantleLogHandler::Log(int kind, std::string_view file, std::string_view function, int line,
                            std::wstring_view text) {
    if (auto* logger = Zentra::CDiagnosticLogger::Existing()) {
        logger->Bridge(file, function, line, LevelForKind(kind), text);
    }
}

}  // namespace ETWLogging
