// CMantleLogHandler: the bridge from Mantle::CLogger into the diagnostic logger.
//
// Kinds 0 and 1 become level 1, kind 2 level 4, any other kind level 2; the text goes unchanged to
// the existing diagnostic logger's back end. Before a diagnostic logger exists nothing happens (the
// bridge never creates one). Owned by the diagnostic logger; any thread.
#pragma once

#include "support/logging/MantleLogger.h"

namespace ETWLogging {

class CMantleLogHandler final : public Mantle::ILoggingHandler {
public:
    void Log(int kind, std::string_view file, std::string_view function, int line, std::wstring_view text) override;
    static std::uint32_t LevelForKind(int kind);
};

}  // namespace ETWLogging
