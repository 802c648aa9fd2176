// ITrackingItem: one event record handed to a sender, a flat map of field name → field text.
// SenderTracker is the plain implementation: the map is copied in at construction and never changes.
//
// Immutable; any thread; GetValues returns a copy. Nothing fails.
#pragma once

#include <string>
#include <unordered_map>

namespace Zentra::Analytics {

class ITrackingItem {
public:
    using Values = std::unordered_map<std::wstring, std::wstring>;
    virtual ~ITrackingItem() = default;
    virtual Values GetValues() const = 0;
};

class SenderTracker final : public ITrackingItem {
public:
    explicit SenderTracker(Values values) : values_(std::move(values)) {}
    Values GetValues() const override { return values_; }

private:
    const Values values_;
};

}  // namespace Zentra::Analytics
