// LibraryDescriptor: which host framework library to load and where to look for it: the file name
// and the ordered search folders, which may hold $(...) placeholders (expanded by PathHelpers when
// the library is loaded). Plain data.
#pragma once

#include <string>
#include <vector>

namespace Zentra {

struct LibraryDescriptor {
    std::wstring fileName;
    std::vector<std::wstring> searchFolders;
};

}  // namespace Zentra
