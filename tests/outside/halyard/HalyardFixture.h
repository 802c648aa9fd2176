// Test support: the client services platform stand-in registered for real. Each test gets a fresh
// LODESTAR_ROOT whose HKCR names the built libhalyard.so (HALYARD_SERVER) for both classes, COM
// initialised on the test thread with classes resolved through the registry, and a capturing
// logger. Helpers read and write the stand-in's files.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/halyard/register/HalyardRegistration.h"
#include "outside/halyard/store/HalyardStore.h"
#include "platform/com/ComRuntime.h"
#include "platform/registry/ComClassResolver.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"

namespace Lodestar::Testing {

class HalyardTest : public LoggerTest {
protected:
    void SetUp() override {
        LoggerTest::SetUp();
        Registry::InstallComClassResolver();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(Halyard::RegisterServer(Text::Utf8ToWide(HALYARD_SERVER)), ERROR_SUCCESS);
    }
    void TearDown() override {
        CoUninitialize();
        Registry::CloseIdleHives();
        LoggerTest::TearDown();
    }

    std::filesystem::path Folder() const { return root_.Path() / "var/lib/Veltra/Halyard"; }

    std::vector<std::string> EventLines() const {
        std::istringstream in(ReadWholeFile(Folder() / Halyard::kEventsFile));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    void WriteConfig(const std::string& text) const {
        root_.Write(std::filesystem::path("var/lib/Veltra/Halyard") / Halyard::kConfigFile, text);
    }

    TempRoot root_;
};

}  // namespace Lodestar::Testing
