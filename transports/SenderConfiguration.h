// SenderConfiguration: the IConfiguration node the transports build, holding either values or
// sections (the other stays empty). Immutable; any thread; nothing fails.
#pragma once

#include "transports/IConfiguration.h"

namespace Zentra::Analytics {

class SenderConfiguration final : public IConfiguration {
public:
    explicit SenderConfiguration(Values values) : values_(std::move(values)) {}
    explicit SenderConfiguration(Sections sections) : sections_(std::move(sections)) {}
    virtual ~SenderConfiguration() = default;

    std::wstring GetValue(const std::wstring& key) const override {
        const auto it = values_.find(key);
        return it == values_.end() ? std::wstring() : it->second;
    }
    Values GetValues() const override { return values_; }
    std::shared_ptr<IConfiguration> GetSection(const std::wstring& key) const override {
        const auto it = sections_.find(key);
        return it == sections_.end() ? nullptr : it->second;
    }
    Sections GetSections() const override { return sections_; }

private:
    const Values values_;
    const Sections sections_;
};

}  // namespace Zentra::Analytics
