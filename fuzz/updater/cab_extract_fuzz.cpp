// Cabinets come from web servers (a signed cabinet is checked before it is unpacked, but the
// extraction must not depend on that): any bytes must be unpacked or refused without fault, and
// nothing may be written outside the destination folder, whatever the entries are named. The
// destination holds a subfolder and a link to a folder beside it, which must stay empty.
// Output is capped so that a small cabinet that inflates hugely does not fill the disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/updater/FuzzSandbox.h"
#include "platform/text/Utf.h"
#include "updater/CabParser.h"

namespace {

namespace fs = std::filesystem;

class CappedParser : public NArchive::NCab::CCabParser {
public:
    using CCabParser::CCabParser;
    int Transfer(void* buffer, int bytes) override {
        written_ += bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
        if (written_ > (16u << 20)) return -1;
        return CCabParser::Transfer(buffer, bytes);
    }

private:
    std::size_t written_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256 * 1024) return 0;
    Lodestar::Fuzz::EnterSandbox("cab_extract_fuzz");
    static const fs::path base = fs::path(std::getenv("LODESTAR_ROOT")) / "cab";
    const fs::path cabinet = base / "input.cab";
    const fs::path dest = base / "dest";
    const fs::path outside = base / "outside";
    fs::create_directories(dest / "sub");
    fs::create_directories(outside);
    std::error_code ignored;
    fs::create_directory_symlink(outside, dest / "link", ignored);
    std::ofstream(cabinet, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);

    {
        CappedParser parser(Lodestar::Text::Utf8ToWide(dest.string()));
        NArchive::NCab::Extract(Lodestar::Text::Utf8ToWide(cabinet.string()), parser);
    }

    for (const auto& entry : fs::directory_iterator(base)) {
        if (entry.path() != cabinet && entry.path() != dest && entry.path() != outside) std::abort();
    }
    if (!fs::is_empty(outside)) std::abort();
    fs::remove_all(dest);
    return 0;
}
