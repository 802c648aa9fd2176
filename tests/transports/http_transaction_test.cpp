// The transaction's trust settings: the extra CA bundle named in the registry (the GA sender's tests
// use a readable one against a real collector).
#include "transports/HttpTransaction.h"

#include <gtest/gtest.h>

#include "tests/testing/CaptureBackend.h"
#include "tests/transports/TransportFakes.h"

namespace {

class HttpTransactionTest : public Lodestar::Testing::LoggerTest {};

TEST_F(HttpTransactionTest, AnUnreadableCaBundleIsReportedAndLeftOut) {
    auto registry = std::make_shared<Lodestar::Testing::FakeRegistry>();
    registry->Set(Zentra::kTrustKey, Zentra::kCaBundleValue, L"C:\\nowhere\\bundle.pem");
    Zentra::HttpTransaction transaction({}, registry);
    ASSERT_TRUE(transaction.OpenSession(L"UA"));
    const auto warnings = Find(L"Cannot read certificates from the CA bundle C:/nowhere/bundle.pem");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, 2u);
}

}  // namespace
