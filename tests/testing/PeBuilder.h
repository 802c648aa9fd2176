// Test support: small synthetic PE images with a version resource, built byte by byte, and the
// VS_VERSIONINFO blocks inside them.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace Lodestar::Testing {

using Bytes = std::vector<std::uint8_t>;

// Writes v little-endian at byte `at`, first growing the buffer with zeros when it is too short,
// so passing the current size appends; Put16(b, 0, 0x1234) leaves b[0] = 0x34 and b[1] = 0x12.
inline void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Low half first, each through Put16, so the same growth rule covers all four bytes.
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, static_cast<std::uint16_t>(v));
    Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Each UTF-16 code unit becomes two little-endian bytes and a two-byte zero ends the text, so
// u"ab" gives 6 bytes; surrogate pairs pass through unit by unit.
inline Bytes Utf16z(const std::u16string& s) {
    Bytes out;
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// One node of a version block.
struct VersionNode {
    std::u16string key;
    Bytes value;
    // Chooses the type word Serialize writes, 1 or 0; groups are marked as text too.
    bool text = false;
    std::uint16_t valueLength = 0;  // units of the value field as stored
    std::vector<VersionNode> children;

    // The stored length counts UTF-16 units with the terminator, so u"1.2" stores 4 while its
    // value takes 8 bytes.
    static VersionNode Text(std::u16string key, const std::u16string& value) {
        VersionNode n{std::move(key), Utf16z(value), true, 0, {}};
        n.valueLength = static_cast<std::uint16_t>(value.size() + 1);
        return n;
    }
    // For binary values the stored length is a byte count, cut to 16 bits like every length here.
    static VersionNode Binary(std::u16string key, Bytes value) {
        const auto size = static_cast<std::uint16_t>(value.size());
        return VersionNode{std::move(key), std::move(value), false, size, {}};
    }
    static VersionNode Group(std::u16string key, std::vector<VersionNode> children) {
        return VersionNode{std::move(key), {}, true, 0, std::move(children)};
    }
};

// Each header starts on a 4-byte boundary of `out`, and the length word is patched only after the
// children are written, so it covers them and the padding between them but not padding a later
// sibling adds. Alignment is relative to the start of `out`, so the block must sit at a
// 4-byte-aligned file offset. For key u"Translation" with 4 value bytes: 6 + 24 = 30, padded to
// 32, plus 4 gives 36.
inline void Serialize(const VersionNode& node, Bytes& out) {
    while (out.size() % 4) out.push_back(0);
    const std::size_t start = out.size();
    // Reserves length, value length and type; the length stays zero until the end.
    out.resize(start + 6);
    Put16(out, start + 2, node.valueLength);
    Put16(out, start + 4, node.text ? 1 : 0);
    const Bytes key = Utf16z(node.key);
    out.insert(out.end(), key.begin(), key.end());
    while (out.size() % 4) out.push_back(0);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const auto& child : node.children) Serialize(child, out);
    Put16(out, start, static_cast<std::uint16_t>(out.size() - start));
}

struct StringTable {
    std::u16string langCodePage;  // "040904B0"
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// A VS_VERSIONINFO block: fixed info, the string tables, and (when not empty) a translation table.
inline Bytes BuildVersionBlock(const std::vector<StringTable>& tables,
                               const std::vector<std::pair<std::uint16_t, std::uint16_t>>& translations) {
    // Only the first four words of the 52 zeroed bytes are set; each version word packs two 16-bit
    // parts, high part first.
    Bytes fixed(52, 0);
    Put32(fixed, 0, 0xFEEF04BD);
    Put32(fixed, 4, 0x00010000);
    Put32(fixed, 8, 0x00010002);   // 1.2
    Put32(fixed, 12, 0x00030004);  // .3.4
    std::vector<VersionNode> stringTables;
    for (const auto& table : tables) {
        std::vector<VersionNode> strings;
        for (const auto& [k, v] : table.strings) strings.push_back(VersionNode::Text(k, v));
        stringTables.push_back(VersionNode::Group(table.langCodePage, std::move(strings)));
    }
    // The root is binary, so its value length is 52 and both info groups follow as its children.
    VersionNode root = VersionNode::Binary(u"VS_VERSION_INFO", fixed);
    root.children.push_back(VersionNode::Group(u"StringFileInfo", std::move(stringTables)));
    if (!translations.empty()) {
        Bytes pairs;
        for (const auto& [lang, cp] : translations) {
            // Appending at pairs.size() gives 4 bytes per language and code-page pair.
            Put16(pairs, pairs.size(), lang);
            Put16(pairs, pairs.size(), cp);
        }
        root.children.push_back(VersionNode::Group(u"VarFileInfo", {VersionNode::Binary(u"Translation", pairs)}));
    }
    Bytes out;
    Serialize(root, out);
    return out;
}

struct PeOptions {
    bool pe32Plus = true;
    // When false, the resource data directory stays zero while the .rsrc section is still written.
    bool withResourceDirectory = true;
    std::uint16_t resourceType = 16;  // RT_VERSION
};

// Offsets inside every image this builds.
inline constexpr std::size_t kPeHeaderOffset = 0x40;
inline constexpr std::size_t kRawDataOffset = 0x200;
inline constexpr std::uint32_t kResourceRva = 0x1000;

// DOS header, PE header, one ".rsrc" section holding the resource tree and `versionBlock`.
inline Bytes BuildPe(const Bytes& versionBlock, const PeOptions& options = {}) {
    // Zero-filled header area of 0x200 bytes; the section's raw data begins right after it.
    Bytes pe(kRawDataOffset, 0);
    pe[0] = 'M';
    pe[1] = 'Z';
    Put32(pe, 0x3C, kPeHeaderOffset);
    Put32(pe, kPeHeaderOffset, 0x00004550);
    // The file header follows the 4-byte signature at 0x44 and the optional header follows its 20
    // bytes at 0x58; machine, section count of 1, optional header size and magic switch with
    // pe32Plus.
    const std::size_t fileHeader = kPeHeaderOffset + 4;
    const std::uint16_t optionalSize = options.pe32Plus ? 240 : 224;
    Put16(pe, fileHeader, options.pe32Plus ? 0x8664 : 0x014C);
    Put16(pe, fileHeader + 2, 1);
    Put16(pe, fileHeader + 16, optionalSize);
    Put16(pe, fileHeader + 18, 0x0022);
    const std::size_t optional = fileHeader + 20;
    Put16(pe, optional, options.pe32Plus ? 0x20B : 0x10B);
    // Directories follow the count field at 8 bytes each; the resource entry is the third, at +16.
    const std::size_t countField = options.pe32Plus ? 108 : 92;
    const std::size_t directories = options.pe32Plus ? 112 : 96;
    Put32(pe, optional + countField, 16);

    // Resource tree: type -> name 1 -> language 0x409 -> data entry -> block.
    Bytes rsrc(0x58, 0);
    // Three 16-byte directory headers at 0x00, 0x18 and 0x30, each with one ID entry at +16; the
    // high bit on an entry offset marks a subdirectory, and the last entry points without it to
    // the 16-byte data entry at 0x48, which ends at 0x58 where the block starts.
    Put16(rsrc, 14, 1);
    Put32(rsrc, 16, options.resourceType);
    Put32(rsrc, 20, 0x80000000u | 0x18);
    Put16(rsrc, 0x18 + 14, 1);
    Put32(rsrc, 0x18 + 16, 1);
    Put32(rsrc, 0x18 + 20, 0x80000000u | 0x30);
    Put16(rsrc, 0x30 + 14, 1);
    Put32(rsrc, 0x30 + 16, 0x409);
    Put32(rsrc, 0x30 + 20, 0x48);
    // An RVA, so the block lies at RVA 0x1058, file offset 0x258.
    Put32(rsrc, 0x48, kResourceRva + 0x58);
    Put32(rsrc, 0x48 + 4, static_cast<std::uint32_t>(versionBlock.size()));
    rsrc.insert(rsrc.end(), versionBlock.begin(), versionBlock.end());
    const auto rsrcSize = static_cast<std::uint32_t>(rsrc.size());
    // Rounds up to 0x200: 0x1F8 bytes stay 0x200, 0x208 become 0x400; the directory and virtual
    // sizes keep the unrounded size.
    const std::uint32_t rawSize = (rsrcSize + 0x1FF) & ~0x1FFu;
    rsrc.resize(rawSize, 0);

    if (options.withResourceDirectory) {
        Put32(pe, optional + directories + 16, kResourceRva);
        Put32(pe, optional + directories + 20, rsrcSize);
    }
    // The 40-byte section header lands at 0x148 for PE32+ or 0x138, inside the header area.
    const std::size_t section = optional + optionalSize;
    const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
    for (int i = 0; i < 8; ++i) pe[section + i] = static_cast<std::uint8_t>(name[i]);
    Put32(pe, section + 8, rsrcSize);
    Put32(pe, section + 12, kResourceRva);
    Put32(pe, section + 16, rawSize);
    Put32(pe, section + 20, kRawDataOffset);
    pe.insert(pe.end(), rsrc.begin(), rsrc.end());
    return pe;
}

// A typical image: U.S. English, Unicode, with "FileVersion" and "ProductVersion".
inline Bytes BuildSamplePe(const std::u16string& fileVersion, const PeOptions& options = {}) {
    return BuildPe(BuildVersionBlock({{u"040904B0", {{u"FileVersion", fileVersion}, {u"ProductVersion", u"9.8"}}}},
                                     {{0x0409, 0x04B0}}),
                   options);
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    // trunc makes a shorter image fully replace a longer file at the same path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace Lodestar::Testing
