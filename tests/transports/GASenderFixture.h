// The fixture of the sender tests over a real HTTPS collector on loopback (certificate made for the
// test and trusted through "CABundle"), with the sender thread's pauses recorded and shortened.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/collector/HitCollector.h"
#include "outside/collector/SelfSignedCertificate.h"
#include "platform/text/Utf.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/TempRoot.h"
#include "tests/transports/TransportFakes.h"
#include "transports/GATransportPlugin.h"
#include "transports/HttpTransaction.h"

namespace Zentra::Analytics::Testing {

using namespace std::chrono_literals;
using Lodestar::Collector::CHitCollector;
using Lodestar::Collector::Hit;

// Pauses of this many seconds or more go through the pause hook unscaled. The tests expect the
// sender to ask for exactly this much while its queue is empty, both before the first hit and
// after the last one leaves.
inline constexpr float kWeek = 604800;

// UTC "YYYY-MM-DD hh:mm:ssZ" of now minus `ago`.
inline std::wstring CreatedAgo(std::chrono::seconds ago) {
    // Counts back from the wall clock in whole seconds and formats the result in UTC, the form the
    // records' "__record.created" field takes. Thirty-two wide characters hold the 20-character
    // text and its terminator. Tests pass 4h ± 60s to land on either side of the four-hour limit.
    const std::time_t when = std::time(nullptr) - ago.count();
    std::tm parts{};
    gmtime_r(&when, &parts);
    wchar_t text[32];
    std::wcsftime(text, 32, L"%Y-%m-%d %H:%M:%SZ", &parts);
    return text;
}

// Polls every 2 ms. The condition is always tried at least once, so a true condition returns at
// once even with a zero timeout. False comes back only when the condition still fails after the
// deadline has passed.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class GASenderTest : public Lodestar::Testing::LoggerTest {
protected:
    void SetUp() override {
        LoggerTest::SetUp();
        std::filesystem::create_directories(root_.Path() / "var/lib");
        certificate_ = (root_.Path() / "cert.pem").string();
        key_ = (root_.Path() / "key.pem").string();
        std::string error;
        // The certificate has to exist before the collector starts, because the collector serves
        // it.
        ASSERT_TRUE(Lodestar::Collector::MakeSelfSignedCertificate(certificate_, key_, 2, error)) << error;
        // Port 0 lets the system choose a free port, which is read back through Port() to build
        // the endpoint.
        StartCollector(0);
        // Trusting the test certificate through "CABundle" is what lets the sender verify the
        // loopback collector. Without it the posts fail in TLS, as the endpoint test shows.
        registry_->Set(Zentra::kTrustKey, Zentra::kCaBundleValue, Lodestar::Text::Utf8ToWide(certificate_));
        SetEndpoint(collector_->Port());
        // With 0 the transport log switch is off, so nothing is written unless a test sets it to
        // 1.
        switch_->value = 0;
        services_.registry = registry_;
        services_.transportLog = std::make_shared<CAnalyticsLoggerHelper>(switch_);
        // Runs on the sender thread, so each pause is recorded under mutex_. Pauses shorter than a
        // week come back multiplied by pauseScale_ (30 s × 0.002 = 0.06 s), which makes retries
        // quick. The recorded value stays what the sender asked for, so tests can compare it with
        // 30, 60 and so on.
        services_.pause = [this](float seconds) {
            std::lock_guard lock(mutex_);
            waits_.push_back(seconds);
            return seconds >= kWeek ? seconds : seconds * pauseScale_;
        };
    }

    void TearDown() override {
        plugin_.reset();
        LoggerTest::TearDown();
    }

    void StartCollector(int port) {
        // Destroying the old collector first frees its port, so a restart on the same port can
        // bind it again.
        collector_.reset();
        collector_ = std::make_unique<CHitCollector>(
            Lodestar::Collector::CollectorOptions{"127.0.0.1", port, certificate_, key_, ""});
        ASSERT_TRUE(collector_->Start()) << collector_->Error();
    }

    void SetEndpoint(int port) {
        registry_->Set(GASender::kEndpointKey, GASender::kEndpointValue,
                       L"https://127.0.0.1:" + std::to_wstring(port) + L"/collect");
    }

    // The "ga" plugin over a sender with the test's services, initialised.
    bool Initialize(const std::wstring& dictionary = L"{\"Category\":\"ec\",\"Action\":\"ea\"}",
                    const std::wstring& settings = L"{\"trackerId\":\"UA-TEST-1\"}") {
        // The plugin and sender are built once. A later call initialises the same pair again, and
        // tests that need a fresh sender reset both pointers before calling.
        if (!plugin_) {
            sender_ = std::make_shared<GASender>(services_);
            plugin_ = std::make_shared<CGATransportPlugin>(sender_);
        }
        return plugin_->Initialize(L"ga", dictionary, settings);
    }

    std::vector<float> Waits() {
        // Copied under the lock because the sender thread may be appending at the same time.
        std::lock_guard lock(mutex_);
        return waits_;
    }

    Lodestar::Testing::TempRoot root_;
    std::string certificate_;
    std::string key_;
    std::unique_ptr<CHitCollector> collector_;
    std::shared_ptr<Lodestar::Testing::FakeRegistry> registry_ = std::make_shared<Lodestar::Testing::FakeRegistry>();
    std::shared_ptr<Lodestar::Testing::FakeSwitch> switch_ = std::make_shared<Lodestar::Testing::FakeSwitch>();
    GASenderServices services_;
    std::shared_ptr<GASender> sender_;
    std::shared_ptr<CGATransportPlugin> plugin_;
    std::mutex mutex_;
    std::vector<float> waits_;
    // Atomic because a test may change it while the sender thread reads it inside the pause hook.
    std::atomic<float> pauseScale_{0.002f};  // 30 s → 60 ms
};

}  // namespace Zentra::Analytics::Testing
