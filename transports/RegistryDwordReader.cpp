#include "transports/RegistryDwordReader.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/registry/HiveFiles.h"
#include "platform/registry/Registry.h"

namespace Zentra::Analytics {

bool CRegistryDwordReader::Read(const std::wstring& subKey, const std::wstring& valueName, bool& valueRead,
                                std::uint32_t& value) {
    valueRead = false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, readOnly_ ? KEY_READ : KEY_READ | KEY_WRITE, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(data)) {
        value = data;
        valueRead = true;
    }
    RegCloseKey(key);
    return true;
}

namespace {

// What a write to the machine hive changes: the database file and its write-ahead log. Their
// paths are worked out again only when LODESTAR_ROOT changes (tests move it).
std::string HiveSignature(std::string& root, std::string paths[2]) {
    const char* current = std::getenv("LODESTAR_ROOT");
    const std::string now = current != nullptr ? std::string("=") + current : std::string();
    if (paths[0].empty() || now != root) {
        const auto files = Lodestar::Registry::FilesOfHive(Lodestar::Registry::Hive::LocalMachine);
        if (!files) return {};
        root = now;
        paths[0] = files->persistent;
        paths[1] = files->persistent + "-wal";
    }
    std::string signature;
    for (int i = 0; i < 2; ++i) {
        const std::string& path = paths[i];
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            signature += "-;";
            continue;
        }
        signature += std::to_string(info.st_ino) + ':' + std::to_string(info.st_size) + ':' +
                     std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec) + ';';
    }
    return signature;
}

}  // namespace

bool CCachedRegistryDwordReader::Read(const std::wstring& subKey, const std::wstring& valueName, bool& valueRead,
                                      std::uint32_t& value) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    std::string signature = HiveSignature(root_, hivePaths_);
    if (!cached_ || now - readAt_ >= interval_ || subKey != subKey_ || valueName != valueName_ ||
        signature != hiveSignature_) {
        hiveSignature_ = std::move(signature);
        bool read = false;
        std::uint32_t data = 0;
        opened_ = inner_->Read(subKey, valueName, read, data);
        valueRead_ = read;
        value_ = data;
        subKey_ = subKey;
        valueName_ = valueName;
        readAt_ = now;
        cached_ = true;
    }
    valueRead = valueRead_;
    if (valueRead_) value = value_;
    return opened_;
}

}  // namespace Zentra::Analytics
