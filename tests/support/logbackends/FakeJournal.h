// Test support: a journal that records the entries it is given instead of sending them (no
// journald runs in the test environment). A fake, named as such.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/logbackends/Journal.h"

namespace Lodestar::Testing {

class FakeJournal : public ETWLogging::IJournal {
public:
    int Send(const std::vector<ETWLogging::JournalField>& fields) override {
        std::map<std::string, std::string> entry;
        for (const auto& f : fields) entry[f.name] = f.value;
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        return 0;
    }
    std::vector<std::map<std::string, std::string>> Entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<std::map<std::string, std::string>> entries_;
};

}  // namespace Lodestar::Testing
