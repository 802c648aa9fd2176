// FileIO: the file service of the registrar's documents, injected so a test can stand in for it.
//
// Exists: the file can be opened for reading. Open: fopen of a Windows- or POSIX-style path with
// a C mode ("rb", "wb"); null on failure. WriteAtomically: the bytes go to a temporary file beside
// `path`, are flushed to disk and renamed over it, so a crash leaves the old file or the new one,
// never half of one; false when the folder does not exist or cannot be written.
// Stateless; any thread; nothing throws.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace Zentra::Registrar {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class FileIO {
public:
    virtual ~FileIO() = default;
    virtual bool Exists(const std::wstring& path);
    virtual FilePtr Open(const std::wstring& path, const char* mode);
    virtual bool WriteAtomically(const std::wstring& path, std::string_view bytes);
};

}  // namespace Zentra::Registrar
