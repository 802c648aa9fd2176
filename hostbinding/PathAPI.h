// PathAPI: the injectable file-system test the library search uses. fileExists is true when the
// path names an existing entry that is not a directory (the path may be Windows-style; it is
// converted where it is tested). Stateless; any thread; nothing throws.
#pragma once

#include <string>

namespace Zentra {

class PathAPI {
public:
    virtual ~PathAPI() = default;
    virtual bool fileExists(const std::wstring& path);
};

}  // namespace Zentra
