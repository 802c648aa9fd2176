/*
 * Expands placeholders by resolving each key through the caller's extra values, then through a
 * process-wide table of value producers built on first use. Producers read services from the
 * object's Impl, so injected shell and OS services serve the built-in keys, while the executable's
 * path parts are read once per process. Expand keeps the counts of its last pass in Impl for
 * GetCounts.
 */
#include "support/placeholders/CommonReplacements.h"

#include <functional>
#include <mutex>

#include "platform/files/KnownFolders.h"
#include "support/placeholders/PlaceholderExpansion.h"

namespace Mantle {
namespace {

using Producer = std::function<std::wstring(CommonReplacements::Impl&)>;
using Table = std::unordered_map<std::wstring, Producer>;

// Captured once per process, on the first expansion that needs it.
const Lodestar::Files::PathParts& ExecutableParts() {
    static std::once_flag once;
    static Lodestar::Files::PathParts parts;
    std::call_once(once, [] { parts = Detail::ReadExecutablePathParts(); });
    return parts;
}

const Table& BuiltInTable() {
    // Built once as a function-local static; its entries hold no object state, so one table serves
    // every instance.
    static const Table table = [] {
        Table t;
        t.emplace(L"$(OS.Platform)",
                  [](CommonReplacements::Impl& impl) { return Detail::PlatformValue(*impl.osInfo); });
        const std::pair<const wchar_t*, unsigned> app[] = {
            {L"$(App.Binary)", Detail::kAppName | Detail::kAppExtension},
            {L"$(App.Name)", Detail::kAppName},
            {L"$(App.Folder)", Detail::kAppDrive | Detail::kAppDirectory},
            {L"$(App.Path)", Detail::kAppDrive | Detail::kAppDirectory | Detail::kAppName | Detail::kAppExtension},
        };
        for (const auto& [key, mask] : app)
            t.emplace(key, [mask = mask](CommonReplacements::Impl&) {
                return Detail::SelectPathParts(ExecutableParts(), mask);
            });
        for (const auto& folder : Lodestar::Files::AllKnownFolders()) {
            if (folder.id == FOLDERID_System) continue;  // not a placeholder
            // The GUID is copied so the lambda does not refer to the loop's folder entry.
            const GUID id = folder.id;
            t.emplace(L"$(" + std::wstring(folder.name) + L")",
                      [id](CommonReplacements::Impl& impl) { return Detail::KnownFolderValue(*impl.shell, id); });
        }
        return t;
    }();
    return table;
}

}  // namespace

CommonReplacements::CommonReplacements(std::shared_ptr<ShlObjAPI> shell, std::shared_ptr<OSInfoProxy> osInfo)
    : impl_(std::make_shared<Impl>()) {
    impl_->shell = shell ? std::move(shell) : std::make_shared<ShlObjAPI>();
    impl_->osInfo = osInfo ? std::move(osInfo) : std::make_shared<OSInfoProxy>();
}

CommonReplacements::~CommonReplacements() = default;

bool CommonReplacements::Expand(std::wstring& text, const std::unordered_map<std::wstring, std::wstring>& extraValues) {
    impl_->counts = {};
    // Extra values are checked first, so a caller can override any built-in key, such as supplying
    // its own $(App.Folder).
    impl_->counts = Detail::ExpandPlaceholders(text, [&](const std::wstring& key) -> std::wstring {
        if (auto extra = extraValues.find(key); extra != extraValues.end()) return extra->second;
        const Table& table = BuiltInTable();
        if (auto entry = table.find(key); entry != table.end()) return entry->second(*impl_);
        return {};
    });
    return true;
}

bool CommonReplacements::Expand(std::wstring& text) { return Expand(text, {}); }

PlaceholderCounts CommonReplacements::GetCounts() { return impl_->counts; }

}  // namespace Mantle
