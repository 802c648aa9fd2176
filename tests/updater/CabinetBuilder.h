// Test support: cabinets written byte by byte, for what gcab cannot make: any stored name (folders,
// "..", absolute names), a cabinet that is not the first of its set, and LZX folders (made of LZX
// uncompressed blocks, which every LZX decoder must read). One folder; data blocks of 32 KiB
// without checksums.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace NBoot::NXmlUpdater::Testing {

struct CabEntry {
    std::string name;  // stored as written (backslashes separate folders)
    std::string content;
    std::uint16_t attributes = 0x20;  // archive
};

enum class CabFolderKind { Stored, Lzx };

struct CabOptions {
    CabFolderKind kind = CabFolderKind::Stored;
    std::uint16_t setIndex = 0;
    // The last entry continues into a next cabinet: only its first half is here.
    bool lastContinuesInNext = false;
};

namespace Detail {

inline void Put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// One LZX frame holding `data` as one uncompressed block: the block header (after the stream's
// "no E8 translation" bit in the first frame), padding to 16 bits, R0..R2, the bytes, and a pad
// byte when their count is odd. Bits are packed MSB first into little-endian 16-bit words.
inline std::string LzxFrame(const std::string& data, bool first) {
    std::vector<int> bits;
    auto push = [&bits](std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits.push_back(static_cast<int>((value >> i) & 1));
    };
    if (first) push(0, 1);
    push(3, 3);
    push(static_cast<std::uint32_t>(data.size()), 24);
    do bits.push_back(0);
    while (bits.size() % 16 != 0);
    std::string out;
    for (std::size_t w = 0; w < bits.size(); w += 16) {
        std::uint32_t word = 0;
        for (int i = 0; i < 16; ++i) word = (word << 1) | static_cast<std::uint32_t>(bits[w + i]);
        Put(out, word, 2);
    }
    for (int r = 0; r < 3; ++r) Put(out, 1, 4);
    out += data;
    if (data.size() % 2 != 0) out.push_back('\0');
    return out;
}

}  // namespace Detail

inline std::string BuildCabinet(const std::vector<CabEntry>& entries, const CabOptions& options = {}) {
    using Detail::Put;
    constexpr std::size_t kHeader = 36, kFolder = 8, kBlock = 32768;
    std::string files;
    std::string stream;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CabEntry& e = entries[i];
        const bool continued = options.lastContinuesInNext && i + 1 == entries.size();
        Put(files, e.content.size(), 4);
        Put(files, stream.size(), 4);
        Put(files, continued ? 0xFFFE : 0, 2);  // folder 0, or continued into the next cabinet
        Put(files, 0x5A21, 2);                  // 2025-01-01
        Put(files, 0x6000, 2);                  // 12:00
        Put(files, e.attributes, 2);
        files += e.name;
        files.push_back('\0');
        stream += continued ? e.content.substr(0, e.content.size() / 2) : e.content;
    }
    // With a next cabinet, its name and disk follow the header.
    const std::string next = options.lastContinuesInNext ? std::string("next.cab\0disk 2\0", 16) : "";
    std::string blocks;
    std::size_t count = 0;
    std::size_t at = 0;
    do {
        const std::string plain = stream.substr(at, kBlock);
        const std::string packed = options.kind == CabFolderKind::Lzx ? Detail::LzxFrame(plain, count == 0) : plain;
        Put(blocks, 0, 4);  // no checksum
        Put(blocks, packed.size(), 2);
        Put(blocks, plain.size(), 2);
        blocks += packed;
        ++count;
        at += kBlock;
    } while (at < stream.size());
    const std::size_t dataStart = kHeader + next.size() + kFolder + files.size();
    std::string cab = "MSCF";
    Put(cab, 0, 4);
    Put(cab, dataStart + blocks.size(), 4);
    Put(cab, 0, 4);
    Put(cab, kHeader + next.size() + kFolder, 4);
    Put(cab, 0, 4);
    cab.push_back(3);
    cab.push_back(1);
    Put(cab, 1, 2);  // folders
    Put(cab, entries.size(), 2);
    Put(cab, options.lastContinuesInNext ? 2 : 0, 2);  // flags: a next cabinet follows
    Put(cab, 0x1234, 2);
    Put(cab, options.setIndex, 2);
    cab += next;
    Put(cab, dataStart, 4);
    Put(cab, count, 2);
    Put(cab, options.kind == CabFolderKind::Lzx ? 0x0F03 : 0, 2);  // LZX with a 32 KiB window
    return cab + files + blocks;
}

}  // namespace NBoot::NXmlUpdater::Testing
