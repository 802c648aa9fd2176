// Test support for the file signature tests: one set of certificates made at test time (a pinned
// root with an intermediate, publishers, time-stamping authorities, and an unpinned root) and the
// policy that trusts them.
#pragma once

#include <ctime>

#include "platform/trust/TrustPolicy.h"
#include "tests/testing/CodeSigning.h"

namespace Lodestar::Testing {

inline constexpr const char* kTestPublisher = "Lodestar Test Publisher";

struct TestAuthority {
    Credential root = MakeCredential(
        {"Lodestar Test Root", "Lodestar Test", CertificateUse::Root, UtcDay(2019, 1, 1), UtcDay(2045, 1, 1)}, nullptr);
    Credential intermediate = MakeCredential({"Lodestar Test Code Signing CA", "Lodestar Test",
                                              CertificateUse::Intermediate, UtcDay(2019, 1, 1), UtcDay(2045, 1, 1)},
                                             &root);
    Credential publisher = MakeCredential({kTestPublisher, kTestPublisher}, &intermediate);
    Credential stranger = MakeCredential({"Someone Else", "Someone Else"}, &intermediate);
    Credential expired = MakeCredential(
        {kTestPublisher, kTestPublisher, CertificateUse::CodeSigning, UtcDay(2020, 1, 1), UtcDay(2021, 1, 1)},
        &intermediate);
    Credential webServer = MakeCredential({kTestPublisher, kTestPublisher, CertificateUse::ServerAuth}, &intermediate);
    Credential timeStamper = MakeCredential({"Lodestar Test Time Stamps", "Lodestar Test", CertificateUse::TimeStamping,
                                             UtcDay(2019, 6, 1), UtcDay(2045, 1, 1)},
                                            &root);
    Credential otherRoot = MakeCredential(
        {"Unpinned Root", "Elsewhere", CertificateUse::Root, UtcDay(2019, 1, 1), UtcDay(2045, 1, 1)}, nullptr);
    Credential otherPublisher = MakeCredential({kTestPublisher, kTestPublisher}, &otherRoot);
    Credential otherTimeStamper = MakeCredential(
        {"Unpinned Time Stamps", "Elsewhere", CertificateUse::TimeStamping, UtcDay(2019, 6, 1), UtcDay(2045, 1, 1)},
        &otherRoot);

    Trust::TrustPolicy Policy() const { return {{kTestPublisher}, {ThumbprintOf(root)}, ""}; }

    // The publisher's request: its chain up to the pinned root.
    SigningRequest Publisher() const {
        SigningRequest request;
        request.signer = &publisher;
        request.chain = {&intermediate, &root};
        return request;
    }
};

}  // namespace Lodestar::Testing
