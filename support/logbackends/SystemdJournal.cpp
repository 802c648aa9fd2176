/*
 * Joins each field into "NAME=value" and hands all of them to journald in one sendv call, so one
 * call makes one entry.
 */
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cerrno>

#include "support/logbackends/Journal.h"

namespace ETWLogging {

int CSystemdJournal::Send(const std::vector<JournalField>& fields) {
    try {
        std::vector<std::string> items;
        // The reserve keeps `items` from reallocating, which would move the strings that `iov`
        // already points into.
        items.reserve(fields.size());
        std::vector<iovec> iov;
        iov.reserve(fields.size());
        for (const auto& f : fields) {
            items.push_back(f.name + "=" + f.value);
            iov.push_back({items.back().data(), items.back().size()});
        }
        return sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
    } catch (...) {
        // An allocation failure is reported as a negative errno, like the journal's own errors.
        return -ENOMEM;
    }
}

}  // namespace ETWLogging
