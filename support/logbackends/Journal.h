// IJournal: where the ETW back end sends its events. On this platform the systemd journal plays
// the trace session: CSystemdJournal sends each event as one structured journal entry
// (sd_journal_sendv), which journald keeps whether or not anyone is reading.
//
// A field is a name (upper-case letters, digits and '_', as the journal requires) and a value of
// any bytes. Send returns 0 or a negative errno (no journal running: the entry is lost, as an ETW
// event is without a session). Implementations are called from any thread at once.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ETWLogging {

struct JournalField {
    std::string name;
    std::string value;
};

class IJournal {
public:
    virtual ~IJournal() = default;
    virtual int Send(const std::vector<JournalField>& fields) = 0;
};

class CSystemdJournal final : public IJournal {
public:
    int Send(const std::vector<JournalField>& fields) override;
};

}  // namespace ETWLogging
