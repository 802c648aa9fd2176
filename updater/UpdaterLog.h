// The updater log: one process-wide text file that the updater core, its substitutions,
// preconditions, commands and downloads write their failures to, instead of the engine's
// diagnostic log.
//
// Only messages of level 1 or lower are written (the threshold is fixed: level 1 is used for
// failures, level 3 for progress and recoverable problems, level 4 for chatter). The file is
// "$(FOLDERID_ProgramData)\Veltra\<file name of the running executable>\log.txt"; its folders are
// made on the first message that passes the threshold and the path is then kept for the life of
// the process. If any step fails, nothing is ever written. Each message is appended as
//
//   "\r\n<ms since boot>\tFile:<source file>\tFunction:<qualified function>\tLine:<n>\t<text>"
//
// (UTF-8; the milliseconds are CLOCK_BOOTTIME, cut to 32 bits). The file is opened, appended to
// and closed for every message.
//
// A listener, when installed, sees every message of every level before the threshold applies
// (lodestar-update prints them; tests read them).
//
// Threads: any; writes are serialised by one lock. Failure: none is reported; a message that
// cannot be written is lost. Nothing throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "support/logging/SourceLocation.h"
#include "support/logging/WideFormat.h"

namespace NBoot::NXmlUpdater {

// Levels as the updater uses them.
inline constexpr int kUpdaterLevelFailure = 1;
inline constexpr int kUpdaterLevelInfo = 3;
inline constexpr int kUpdaterLevelDetail = 4;
inline constexpr int kUpdaterLogThreshold = 1;

struct UpdaterLogEntry {
    int level = 0;
    std::string_view file;
    std::string_view function;
    int line = 0;
    std::wstring_view text;
};

using UpdaterLogListener = std::function<void(const UpdaterLogEntry&)>;

// Writes one finished message (and hands it to the listener).
void WriteUpdaterLog(int level, std::string_view file, std::string_view function, int line, std::wstring_view text);

// True when a message of this level is written to the file or seen by a listener.
bool UpdaterLogWanted(int level);

// Installs (or, with null, removes) the listener. Returns the previous one.
UpdaterLogListener SetUpdaterLogListener(UpdaterLogListener listener);

// Forgets the file's path so the next message builds it again (for programs and tests that move
// LODESTAR_ROOT).
void ResetUpdaterLogPath();

// The file's POSIX path once built; empty before the first written message or when it failed.
std::string UpdaterLogPath();

template <class... Args>
void UpdaterLogFormat(int level, std::string_view file, std::string_view function, int line, std::wstring_view format,
                      const Args&... args) {
    if (!UpdaterLogWanted(level)) return;
    WriteUpdaterLog(level, file, function, line, Lodestar::Logging::FormatWide(format, args...));
}

}  // namespace NBoot::NXmlUpdater

// UPD_LOG(level, L"format", args...): a message to the updater log, with this source file's name,
// the calling function's qualified name and the line.
#define UPD_LOG(level, format, ...)                                                                                   \
    ::NBoot::NXmlUpdater::UpdaterLogFormat((level), ::Lodestar::Logging::SourceFileName(__FILE__),                    \
                                           ::Lodestar::Logging::QualifiedFunctionName(__PRETTY_FUNCTION__), __LINE__, \
                                           (format)__VA_OPT__(, ) __VA_ARGS__)
