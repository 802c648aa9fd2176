// Mantle::CObfuscatedIniReader: a CBaseIniReader whose file is kept obfuscated, so the logging
// configuration ("log.ini") is not casual reading. Obfuscation, not encryption.
//
// The stored form is the document's text, as UTF-16, wrapped exactly as the obfuscating registry
// key wraps a REG_SZ value (support/registry/ObfuscatedRegKeyImpl.h: a 32-byte header with the tag
// "LSOB", checksums and a scrambled payload). A file that does not start with that tag is read as
// plain text, so a person can write a first "log.ini" with an editor; it is stored obfuscated from
// the first Save on. A file with the tag but a damaged header or payload does not load.
//
// Same threading and results as CBaseIniReader.
#pragma once

#include "support/logbackends/BaseIniReader.h"

namespace Mantle {

class CObfuscatedIniReader : public CBaseIniReader {
public:
    using CBaseIniReader::CBaseIniReader;

protected:
    std::optional<std::wstring> Decode(const std::string& bytes) const override;
    std::string Encode(const std::wstring& text) const override;
};

}  // namespace Mantle
