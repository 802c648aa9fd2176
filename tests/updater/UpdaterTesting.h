// Test support for the updater: a sandbox root, the updater log's messages as they are written,
// and an updater made ready as the "xmlUpdate" plugin makes it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/collector/HitCollector.h"
#include "outside/collector/SelfSignedCertificate.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "support/registry/RegKey.h"
#include "tests/testing/TempRoot.h"
#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater::Testing {

struct LoggedMessage {
    int level;
    std::string file;
    std::string function;
    std::wstring text;
};

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUpdaterLogPath();
        SetUpdaterLogListener([this](const UpdaterLogEntry& entry) {
            std::lock_guard lock(mutex_);
            messages_.push_back(
                {entry.level, std::string(entry.file), std::string(entry.function), std::wstring(entry.text)});
        });
    }
    void TearDown() override {
        SetUpdaterLogListener(nullptr);
        ResetUpdaterLogPath();
        Lodestar::Registry::CloseIdleHives();
    }

    std::vector<LoggedMessage> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The texts of the messages that reach the log file (level 1 or lower), in order.
    std::vector<std::wstring> Failures() {
        std::vector<std::wstring> texts;
        for (const auto& m : Messages())
            if (m.level <= kUpdaterLogThreshold) texts.push_back(m.text);
        return texts;
    }
    bool Logged(const std::wstring& text, int level = kUpdaterLevelFailure) {
        for (const auto& m : Messages())
            if (m.text == text && m.level == level) return true;
        return false;
    }
    void ClearMessages() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

    Lodestar::Testing::TempRoot root_;

private:
    std::mutex mutex_;
    std::vector<LoggedMessage> messages_;
};

// An UpdaterTest with an HTTPS file server on loopback serving the folder "www" of the sandbox
// root; its self-signed certificate is trusted through the registry value "CABundle".
class ServedUpdaterTest : public UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        std::filesystem::create_directories(www_);
        const std::string certificate = (root_.Path() / "cert.pem").string();
        const std::string key = (root_.Path() / "key.pem").string();
        std::string error;
        ASSERT_TRUE(Lodestar::Collector::MakeSelfSignedCertificate(certificate, key, 1, error)) << error;
        server_ = std::make_unique<Lodestar::Collector::CHitCollector>(
            Lodestar::Collector::CollectorOptions{"127.0.0.1", 0, certificate, key, ""});
        server_->ServeFolder(www_.string());
        ASSERT_TRUE(server_->Start()) << server_->Error();
        TrustCertificate(certificate);
    }
    void TearDown() override {
        server_.reset();
        UpdaterTest::TearDown();
    }

    static void TrustCertificate(const std::string& pem) {
        Mantle::CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Trellis"), 0);
        ASSERT_EQ(key.SetStringValue(L"CABundle", Lodestar::Text::Utf8ToWide(pem).c_str()), 0);
    }
    std::wstring Url(const std::string& path) const {
        return Lodestar::Text::Utf8ToWide("https://127.0.0.1:" + std::to_string(server_->Port()) + path);
    }
    Lodestar::Collector::CFileService& Files() { return *server_->Files(); }
    // Writes a file the server serves at "/<relative>".
    std::filesystem::path Serve(const std::string& relative, const std::string& content) {
        return root_.Write("www/" + relative, content);
    }

    std::filesystem::path www_ = root_.Path() / "www";
    std::unique_ptr<Lodestar::Collector::CHitCollector> server_;
};

}  // namespace NBoot::NXmlUpdater::Testing
