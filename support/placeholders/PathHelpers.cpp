/*
 * Expands placeholders by looking each key up in a process-wide table of value producers, each run
 * against this object's injected services. The table is built on first use and holds the platform,
 * four executable-path selections, the host install folder from the registry, and one entry per
 * known folder except the system folder.
 */
#include "support/placeholders/PathHelpers.h"

#include <functional>
#include <mutex>
#include <unordered_map>

#include "platform/files/KnownFolders.h"
#include "support/placeholders/PlaceholderExpansion.h"

namespace Zentra {
namespace {

using Producer = std::function<std::wstring(PathHelpers::Impl&)>;
using Table = std::unordered_map<std::wstring, Producer>;

constexpr std::size_t kMaxRegistryValue = 260;

// This expander's own copy, captured once per process on first use.
const Lodestar::Files::PathParts& ExecutableParts() {
    // The path is read once per process, thread-safely, and reused by every PathHelpers object.
    static std::once_flag once;
    static Lodestar::Files::PathParts parts;
    std::call_once(once, [] { parts = Mantle::Detail::ReadExecutablePathParts(); });
    return parts;
}

std::wstring InstallDir(PathHelpers::Impl& impl) {
    const std::wstring valueName = impl.osInfo->IsWow64() ? L"Install Dir32" : L"Install Dir";
    std::wstring value;
    // Any nonzero result, such as kRegistryValueMissing, gives an empty value, which leaves the
    // placeholder in the text.
    if (impl.registry->GetLocalMachineString(L"SOFTWARE\\VELTRA\\PLINTH", valueName, value) != 0) return {};
    // Keeps at most 259 characters, one less than the registry buffer of 260.
    if (value.size() >= kMaxRegistryValue) value.resize(kMaxRegistryValue - 1);
    return value;
}

const Table& BuiltInTable() {
    // Built by a lambda in a function-local static, so construction runs once and is thread-safe;
    // after that the table is only read.
    static const Table table = [] {
        namespace D = Mantle::Detail;
        Table t;
        t.emplace(L"$(OS.Platform)", [](PathHelpers::Impl& impl) { return D::PlatformValue(*impl.osInfo); });
        const std::pair<const wchar_t*, unsigned> app[] = {
            {L"$(App.Binary)", D::kAppName | D::kAppExtension},
            {L"$(App.Name)", D::kAppName},
            {L"$(App.Folder)", D::kAppDrive | D::kAppDirectory},
            {L"$(App.Path)", D::kAppDrive | D::kAppDirectory | D::kAppName | D::kAppExtension},
        };
        for (const auto& [key, mask] : app)
            t.emplace(key, [mask = mask](PathHelpers::Impl&) { return D::SelectPathParts(ExecutableParts(), mask); });
        t.emplace(L"$(PlinthHost.InstallDir)", InstallDir);
        // emplace never overwrites, so a folder whose key equals an earlier one leaves the earlier
        // producer in place.
        for (const auto& folder : Lodestar::Files::AllKnownFolders()) {
            if (folder.id == FOLDERID_System) continue;  // not a placeholder
            const GUID id = folder.id;
            t.emplace(L"$(" + std::wstring(folder.name) + L")",
                      [id](PathHelpers::Impl& impl) { return D::KnownFolderValue(*impl.shell, id); });
        }
        return t;
    }();
    return table;
}

}  // namespace

PathHelpers::PathHelpers(std::shared_ptr<Mantle::ShlObjAPI> shell, std::shared_ptr<Mantle::OSInfoProxy> osInfo,
                         std::shared_ptr<Mantle::RegistryAPI> registry)
    : impl_(std::make_shared<Impl>()) {
    impl_->shell = shell ? std::move(shell) : std::make_shared<Mantle::ShlObjAPI>();
    impl_->osInfo = osInfo ? std::move(osInfo) : std::make_shared<Mantle::OSInfoProxy>();
    impl_->registry = registry ? std::move(registry) : std::make_shared<Mantle::RegistryAPI>();
}

PathHelpers::~PathHelpers() = default;

bool PathHelpers::Expand(std::wstring& text) {
    Mantle::Detail::ExpandPlaceholders(text, [&](const std::wstring& key) -> std::wstring {
        const Table& table = BuiltInTable();
        // Unknown keys return empty, which ExpandPlaceholders treats as keeping the key.
        if (auto entry = table.find(key); entry != table.end()) return entry->second(*impl_);
        return {};
    });
    return true;
}

}  // namespace Zentra
