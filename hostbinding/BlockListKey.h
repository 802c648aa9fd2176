// BlockListKey: read access to the host framework's library block list,
// HKEY_LOCAL_MACHINE\SOFTWARE\Veltra\Plinth\List\<lower-case library file name>, whose string
// values name blocked file versions. The default reads through the obfuscated registry key
// (Mantle::CObfuscatedRegKey), since the list is stored obfuscated; tests may inject their own
// reader through SharedLibrary's constructor. One object per check; one thread at a time; nothing
// throws.
#pragma once

#include <memory>
#include <string>

namespace Mantle {
class CRegKey;
}

namespace Zentra {

class BlockListKey {
public:
    BlockListKey();
    virtual ~BlockListKey();
    // Opens HKEY_LOCAL_MACHINE\`subKey` for reading; false when it cannot be opened.
    virtual bool Open(const std::wstring& subKey);
    // The string value `name` of the open key; false when there is none.
    virtual bool QueryString(const std::wstring& name, std::wstring& value);

private:
    std::unique_ptr<Mantle::CRegKey> key_;
};

}  // namespace Zentra
