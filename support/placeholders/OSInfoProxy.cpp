/*
 * Classifies the running system once into version and platform kinds, and answers later queries
 * from that cached result. Each getter first calls EnsureComputed, which runs Compute on the
 * thread that wins the once-state. Compute parses the product version text, asks VerifyVersionInfo
 * which family the system is, and applies the table. A failed or throwing computation resets the
 * kinds to 0 and 2, and the next query tries again.
 */
#include "support/placeholders/OSInfoProxy.h"

#include <atomic>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/OsVersion.h"

namespace Mantle {

struct OSInfoProxy::Impl {
    std::shared_ptr<WinOSVersionAPI> api;
    // Shared once-state: 0 not computed, 1 a thread is inside Compute, 2 done. The fields below
    // are read only after 2 has been seen with acquire ordering.
    std::atomic<int> once{0};
    bool valid = false;
    std::uint32_t rawMajor = 0, rawMinor = 0, rawBuild = 0, rawRevision = 0;
    std::uint16_t major = 0, minor = 0, servicePack = 0;
    int versionKind = 0;
    int platformKind = 2;

    bool Compute();
    bool EnsureComputed();
    std::uint16_t ProbeServicePack(std::uint16_t from);
};

namespace {

constexpr std::uint32_t kPlatform9x = 1;
constexpr std::uint32_t kPlatformNt = 2;

// Splits "a.b.c.d" at '.' and parses the first four fields as unsigned decimals (each field's
// leading digits); the fields end at the first one that does not start with a digit.
std::vector<std::uint32_t> ParseVersionFields(const std::wstring& text) {
    std::vector<std::uint32_t> fields;
    std::size_t pos = 0;
    while (pos <= text.size() && fields.size() < 4) {
        std::size_t dot = text.find(L'.', pos);
        if (dot == std::wstring::npos) dot = text.size();
        const std::wstring field = text.substr(pos, dot - pos);
        if (field.empty() || field[0] < L'0' || field[0] > L'9') break;
        fields.push_back(static_cast<std::uint32_t>(std::wcstoul(field.c_str(), nullptr, 10)));
        pos = dot + 1;
    }
    return fields;
}

}  // namespace

std::uint16_t OSInfoProxy::Impl::ProbeServicePack(std::uint16_t from) {
    // Counts down from the highest pack probed, so the first match is the highest that verifies;
    // reaching 0 means none did. Example: starting from 3 with only pack 2 verifying, it tests 3,
    // then 2, and returns 2.
    for (std::uint16_t sp = from; sp >= 1; --sp) {
        OsVersionCondition condition;
        condition.servicePackMajor = sp;
        if (api->VerifyVersionInfo(condition)) return sp;
    }
    return 0;
}

bool OSInfoProxy::Impl::Compute() {
    const auto fields = ParseVersionFields(api->GetSystemProductVersion());
    // A version text that is empty or not numeric yields no fields, and the whole classification
    // fails.
    if (fields.empty()) return false;
    std::uint32_t raw[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < fields.size(); ++i) raw[i] = fields[i];

    OsVersionCondition family;
    family.platformId = kPlatform9x;
    if (api->VerifyVersionInfo(family)) {
        std::uint32_t found = 0;
        // Searches minors 0..255 of major 4. found stays 0 when none verifies, which classifies
        // the same as minor 0.
        for (std::uint32_t m = 0; m < 256; ++m) {
            OsVersionCondition probe;
            probe.major = 4;
            probe.minor = m;
            if (api->VerifyVersionInfo(probe)) {
                found = m;
                break;
            }
        }
        // Examples: minor 0 or no match gives kind 1, minor 10 gives 2, minor 90 gives 5.
        versionKind = found == 0 ? 1 : found < 90 ? 2 : 5;
        platformKind = 0;
        major = 4;
        minor = static_cast<std::uint16_t>(found);
        servicePack = 0;
    } else {
        family.platformId = kPlatformNt;
        // When neither family verifies, classification fails and no raw fields are stored.
        if (!api->VerifyVersionInfo(family)) return false;
        // The table is applied to the pair WinOSVersionAPI maps the raw numbers to, not to the raw
        // numbers themselves.
        const auto [ntMajor, ntMinor] = api->ClassificationVersion(raw[0], raw[1]);
        std::uint16_t probeFrom = 0;
        if (ntMajor <= 4) {
            versionKind = 3, platformKind = 0;
        } else if (ntMajor == 5 && ntMinor == 0) {
            versionKind = 4, platformKind = 0, probeFrom = 4;
        } else if (ntMajor == 5) {
            versionKind = 6, platformKind = 1, probeFrom = 3;
        } else if (ntMajor == 6 && ntMinor == 0) {
            versionKind = 7, platformKind = 1, probeFrom = 2;
        } else if (ntMajor == 6 && ntMinor == 1) {
            versionKind = 8, platformKind = 1, probeFrom = 1;
        } else if (ntMajor == 6 && ntMinor == 2) {
            versionKind = 9, platformKind = 1;
        } else if (ntMajor == 6) {
            versionKind = 10, platformKind = 1;
        } else if (ntMajor == 10) {
            versionKind = 11, platformKind = 1;
        } else {
            versionKind = 12, platformKind = 1;
        }
        major = static_cast<std::uint16_t>(ntMajor);
        minor = static_cast<std::uint16_t>(ntMinor);
        // Rows with no probe start report service pack 0.
        servicePack = probeFrom ? ProbeServicePack(probeFrom) : 0;
    }
    rawMajor = raw[0], rawMinor = raw[1], rawBuild = raw[2], rawRevision = raw[3];
    return true;
}

bool OSInfoProxy::Impl::EnsureComputed() {
    for (;;) {
        // Acquire pairs with the release store below, so the fields Compute wrote are visible once
        // 2 is seen.
        int state = once.load(std::memory_order_acquire);
        if (state == 2) return true;
        if (state == 1) {
            std::this_thread::yield();
            continue;
        }
        // Only the thread that moves 0 to 1 computes; any other thread re-reads the state and
        // yields or returns.
        if (!once.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) continue;
        bool ok = false;
        // Exceptions from the injected API become failure, so waiters are not left on state 1.
        try {
            ok = Compute();
        } catch (...) {
            ok = false;
        }
        valid = ok;
        if (!ok) {
            versionKind = 0;
            platformKind = 2;
        }
        // Failure returns the state to 0, so the next query retries instead of caching the
        // failure.
        once.store(ok ? 2 : 0, std::memory_order_release);
        return ok;
    }
}

OSInfoProxy::OSInfoProxy(std::shared_ptr<WinOSVersionAPI> api) : impl_(std::make_shared<Impl>()) {
    impl_->api = api ? std::move(api) : std::make_shared<WinOSVersionAPI>();
}

OSInfoProxy::~OSInfoProxy() = default;

int OSInfoProxy::GetVersionKind() { return impl_->EnsureComputed() ? impl_->versionKind : 0; }

int OSInfoProxy::GetPlatformKind() { return impl_->EnsureComputed() ? impl_->platformKind : 2; }

bool OSInfoProxy::GetVersion(std::uint16_t& major, std::uint16_t& minor, std::uint16_t& servicePack) {
    // Kind 12 (a major outside the table) classifies but reports no version.
    if (!impl_->EnsureComputed() || impl_->versionKind == 12) return false;
    major = impl_->major;
    minor = impl_->minor;
    servicePack = impl_->servicePack;
    return true;
}

bool OSInfoProxy::GetVersionAndPlatformKind(int& versionKind, int& platformKind) {
    versionKind = 0;
    platformKind = 2;
    if (!impl_->EnsureComputed()) return false;
    versionKind = impl_->versionKind;
    platformKind = impl_->platformKind;
    return true;
}

bool OSInfoProxy::IsWow64() { return Lodestar::Os::Is32BitProcessOn64BitKernel(); }

bool OSInfoProxy::IsNT() {
    OsVersionCondition condition;
    condition.platformId = kPlatformNt;
    // Not cached: each call asks the API again.
    return impl_->api->VerifyVersionInfo(condition);
}

bool OSInfoProxy::GetRawVersion(std::uint32_t& major, std::uint32_t& minor, std::uint32_t& build,
                                std::uint32_t& revision) {
    if (!impl_->EnsureComputed()) return false;
    major = impl_->rawMajor;
    minor = impl_->rawMinor;
    build = impl_->rawBuild;
    revision = impl_->rawRevision;
    return true;
}

}  // namespace Mantle
