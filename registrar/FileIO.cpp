/*
 * Implements FileIO with stdio and the platform file helpers: each path goes through ToPosixPath
 * first, and any exception from the conversion or the helpers becomes a null file or false.
 */
#include "registrar/FileIO.h"

#include "platform/files/FilePath.h"
#include "platform/files/ReplaceFile.h"

namespace Zentra::Registrar {

// The probe's file is closed as soon as the temporary FilePtr is destroyed.
bool FileIO::Exists(const std::wstring& path) { return Open(path, "rb") != nullptr; }

FilePtr FileIO::Open(const std::wstring& path, const char* mode) {
    try {
        return FilePtr(std::fopen(Lodestar::Files::ToPosixPath(path).c_str(), mode));
    } catch (...) {
        return nullptr;
    }
}

bool FileIO::WriteAtomically(const std::wstring& path, std::string_view bytes) {
    try {
        return Lodestar::Files::ReplaceFileContents(Lodestar::Files::ToPosixPath(path), bytes) == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace Zentra::Registrar
