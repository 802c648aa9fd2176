// MakeSelfSignedCertificate: a fresh P-256 key and a self-signed certificate for the loopback
// collector and for tests, written as PEM files.
//
// The certificate names "localhost", 127.0.0.1 and ::1 as subject alternative names, is a CA (so a
// client can trust it directly as its only anchor) and is valid from one hour ago for `days` days.
// The key file is written with mode 0600. Files are replaced whole (platform/files/ReplaceFile.h).
// Any thread. Failure: false, with `error` saying why; nothing throws.
#pragma once

#include <string>

namespace Lodestar::Collector {

bool MakeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath, int days,
                               std::string& error);

}  // namespace Lodestar::Collector
