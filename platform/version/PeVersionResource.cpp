/*
 * Extracts a PE image's version-information resource and reads values out of it. Extract goes from
 * the DOS header to the PE headers and the optional header's resource directory entry, then reads
 * the section table. It descends the resource tree three levels to a data entry, whose bytes it
 * copies and trims to the root node's length. All reads go through a bounds-checked ReadAt
 * callback, so the same walk serves an in-memory image and a file read with pread. The query
 * functions treat the block as nested nodes: a backslash path is resolved one key at a time
 * through FindChild and ParseNode, and the value found is returned raw, as UTF-16 text, or as
 * 16-bit pairs.
 */
#include "platform/version/PeVersionResource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "platform/text/Utf.h"

namespace Lodestar::Version {
namespace {

// The resource type id looked for at the top level of the resource tree.
constexpr std::uint16_t kRtVersion = 16;
// Data-directory entries are 8 bytes each (RVA, size), so the resource entry lies 16 bytes past
// the first one.
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::size_t kMaxVersionBlock = 0xFFFF;  // a VS_VERSIONINFO's length is 16 bits
constexpr std::uint32_t kMaxSections = 96;        // the loader's own limit

// Reads bytes at an absolute offset of the image; false when any of them lies outside it.
using ReadAt = std::function<bool(std::uint64_t offset, void* out, std::size_t size)>;

// Little-endian reads; a read outside the image turns into false, which every caller passes on as
// nullopt.
bool U16(const ReadAt& read, std::uint64_t offset, std::uint16_t& out) {
    std::uint8_t b[2];
    if (!read(offset, b, 2)) return false;
    out = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool U32(const ReadAt& read, std::uint64_t offset, std::uint32_t& out) {
    std::uint8_t b[4];
    if (!read(offset, b, 4)) return false;
    out = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
          (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

// Only three fields of the 40-byte section header are kept: VirtualAddress at 12, SizeOfRawData at
// 16 and PointerToRawData at 20.
struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t rawSize;
    std::uint32_t rawPointer;
};

// Maps a relative virtual address onto a file offset through the section holding it in its raw data.
bool RvaToOffset(const std::vector<Section>& sections, std::uint32_t rva, std::uint64_t& offset) {
    // The first section in table order that holds the address in its raw data wins. Addresses past
    // the raw data, in a section's zero-filled tail, do not map. For example, with VA 0x2000, raw
    // size 0x400 and raw pointer 0x600, RVA 0x2010 maps to offset 0x610.
    for (const auto& s : sections) {
        if (rva >= s.virtualAddress && static_cast<std::uint64_t>(rva) - s.virtualAddress < s.rawSize) {
            offset = static_cast<std::uint64_t>(s.rawPointer) + (rva - s.virtualAddress);
            return true;
        }
    }
    return false;
}

// One level of the resource tree: finds the entry with `id` (or the first entry when `id` is
// null). Returns its OffsetToData field.
bool FindResourceEntry(const ReadAt& read, std::uint64_t directory, const std::uint16_t* id, std::uint32_t& data) {
    // The directory header holds the named-entry count at 12 and the id-entry count at 14; 8-byte
    // entries follow from 16. A named entry (high bit of its name set) never matches an id, but
    // with a null id the first entry is taken even if it is named.
    std::uint16_t named = 0, ids = 0;
    if (!U16(read, directory + 12, named) || !U16(read, directory + 14, ids)) return false;
    const std::uint32_t count = static_cast<std::uint32_t>(named) + ids;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = directory + 16 + 8ull * i;
        std::uint32_t name = 0;
        if (!U32(read, entry, name) || !U32(read, entry + 4, data)) return false;
        if (id == nullptr) return true;
        if ((name & 0x80000000u) == 0 && (name & 0xFFFFu) == *id) return true;
    }
    return false;
}

std::optional<std::vector<std::uint8_t>> Extract(const ReadAt& read) {
    // e_lfanew sits at 0x3C, and the PE signature is compared as a little-endian word. The file
    // header gives NumberOfSections at +2 and SizeOfOptionalHeader at +16, and the optional header
    // follows the file header's 20 bytes.
    std::uint16_t magic = 0;
    std::uint32_t peOffset = 0, signature = 0;
    if (!U16(read, 0, magic) || magic != 0x5A4D) return std::nullopt;  // "MZ"
    if (!U32(read, 0x3C, peOffset) || !U32(read, peOffset, signature) || signature != 0x00004550) return std::nullopt;
    const std::uint64_t fileHeader = static_cast<std::uint64_t>(peOffset) + 4;
    std::uint16_t sectionCount = 0, optionalSize = 0, optionalMagic = 0;
    if (!U16(read, fileHeader + 2, sectionCount) || !U16(read, fileHeader + 16, optionalSize)) return std::nullopt;
    const std::uint64_t optional = fileHeader + 20;
    if (!U16(read, optional, optionalMagic)) return std::nullopt;
    std::uint32_t countField, directoriesField;
    // The field offsets differ because PE32+ widens the fields before them. PE32 puts
    // NumberOfRvaAndSizes at 92 and the directories at 96; PE32+ puts them at 108 and 112.
    if (optionalMagic == 0x10B) {  // PE32
        countField = 92;
        directoriesField = 96;
    } else if (optionalMagic == 0x20B) {  // PE32+
        countField = 108;
        directoriesField = 112;
    } else {
        return std::nullopt;
    }
    std::uint32_t directoryCount = 0, resourceRva = 0, resourceSize = 0;
    const std::uint32_t resourceField = directoriesField + 8 * kResourceDirectoryIndex;
    // The resource entry must lie within the declared optional header. For PE32 that is 96 + 16 +
    // 8 = 120 ≤ optionalSize.
    if (resourceField + 8 > optionalSize) return std::nullopt;
    if (!U32(read, optional + countField, directoryCount) || directoryCount <= kResourceDirectoryIndex)
        return std::nullopt;
    if (!U32(read, optional + resourceField, resourceRva) || !U32(read, optional + resourceField + 4, resourceSize))
        return std::nullopt;
    if (resourceRva == 0 || resourceSize == 0) return std::nullopt;

    // The section table starts at the optional header's declared size rather than a fixed one.
    // Counts of zero or above 96 are refused before any headers are read.
    if (sectionCount == 0 || sectionCount > kMaxSections) return std::nullopt;
    std::vector<Section> sections;
    const std::uint64_t table = optional + optionalSize;
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t header = table + 40ull * i;
        Section s{};
        if (!U32(read, header + 12, s.virtualAddress) || !U32(read, header + 16, s.rawSize) ||
            !U32(read, header + 20, s.rawPointer))
            return std::nullopt;
        sections.push_back(s);
    }

    // The tree: type (RT_VERSION) -> name (the first) -> language (the first) -> data entry.
    // Directory offsets are relative to the resource root and must point into subdirectories at the
    // two upper levels and to a data entry at the last; the fixed depth rules out cycles.
    auto resolve = [&](std::uint32_t relative, std::uint64_t& offset) {
        // The high bit only marks a subdirectory, so it is masked off. The rest is relative to the
        // resource root, and the sum must stay within 32 bits: with resourceRva 0x3000, the value
        // 0x80000018 gives RVA 0x3018.
        const std::uint64_t rva = static_cast<std::uint64_t>(resourceRva) + (relative & 0x7FFFFFFFu);
        return rva <= 0xFFFFFFFFu && RvaToOffset(sections, static_cast<std::uint32_t>(rva), offset);
    };
    std::uint64_t directory = 0;
    if (!RvaToOffset(sections, resourceRva, directory)) return std::nullopt;
    std::uint32_t data = 0;
    if (!FindResourceEntry(read, directory, &kRtVersion, data) || !(data & 0x80000000u) || !resolve(data, directory))
        return std::nullopt;
    if (!FindResourceEntry(read, directory, nullptr, data) || !(data & 0x80000000u) || !resolve(data, directory))
        return std::nullopt;
    // The language level must point to a data entry (high bit clear), not to another directory.
    if (!FindResourceEntry(read, directory, nullptr, data) || (data & 0x80000000u)) return std::nullopt;
    std::uint64_t dataEntry = 0;
    if (!resolve(data, dataEntry)) return std::nullopt;
    std::uint32_t blockRva = 0, blockSize = 0;
    // The data entry's first field is an RVA of its own, not an offset from the resource root, so
    // it is mapped through the sections directly.
    if (!U32(read, dataEntry, blockRva) || !U32(read, dataEntry + 4, blockSize)) return std::nullopt;
    // Fewer than 6 bytes cannot hold a node's three 16-bit header fields.
    if (blockSize < 6) return std::nullopt;
    std::uint64_t blockOffset = 0;
    if (!RvaToOffset(sections, blockRva, blockOffset)) return std::nullopt;

    // A larger declared size is cut to 65535 bytes. The read fails if the block would run past the
    // end of the image.
    std::vector<std::uint8_t> block(blockSize > kMaxVersionBlock ? kMaxVersionBlock : blockSize);
    if (!read(blockOffset, block.data(), block.size())) return std::nullopt;
    // The block must hold its own root node.
    const std::size_t rootLength = static_cast<std::size_t>(block[0] | (block[1] << 8));
    if (rootLength < 6 || rootLength > block.size()) return std::nullopt;
    // Bytes past the root node are dropped, so queries see exactly the root's span.
    block.resize(rootLength);
    return block;
}

// ---- VS_VERSIONINFO nodes: wLength, wValueLength, wType, key (UTF-16, NUL), pad, value, pad, children.

std::size_t Align4(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }

// Does no bounds check: callers must ensure that at + 1 is inside `b`.
std::uint16_t Read16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Offsets are relative to the block start. `value` is a view into the block, so it is valid only
// while the block is.
struct Node {
    std::size_t begin = 0;
    std::size_t end = 0;  // begin + wLength, within the parent
    std::u16string key;
    std::span<const std::uint8_t> value;
    bool isText = false;
    std::size_t childrenBegin = 0;
};

// Parses the node at `begin`, which must lie within [begin, limit).
std::optional<Node> ParseNode(std::span<const std::uint8_t> b, std::size_t begin, std::size_t limit) {
    // Key, value and children must all fit inside [begin, begin + wLength), and an unterminated
    // key fails. The value starts 4-aligned from the block start. For a node at 0 with a
    // 15-character key: the key and its terminator end at 6 + 32 = 38, the value starts at 40, and
    // a 52-byte value puts the children at 92.
    if (limit > b.size() || begin + 6 > limit) return std::nullopt;
    const std::size_t length = Read16(b, begin);
    if (length < 6 || length > limit - begin) return std::nullopt;
    Node node;
    node.begin = begin;
    node.end = begin + length;
    const std::size_t valueLength = Read16(b, begin + 2);
    // A wType of 1 marks text, whose value length counts UTF-16 units; any other wType counts
    // bytes.
    node.isText = Read16(b, begin + 4) == 1;
    std::size_t at = begin + 6;
    for (;;) {
        if (at + 2 > node.end) return std::nullopt;  // key without its terminator
        const std::uint16_t c = Read16(b, at);
        at += 2;
        if (c == 0) break;
        node.key.push_back(static_cast<char16_t>(c));
    }
    const std::size_t valueBegin = std::min(Align4(at), node.end);
    // Text lengths count UTF-16 units; a few tools write bytes instead, so clamp to the node.
    std::size_t valueBytes = node.isText ? valueLength * 2 : valueLength;
    if (valueBytes > node.end - valueBegin) valueBytes = node.end - valueBegin;
    node.value = b.subspan(valueBegin, valueBytes);
    node.childrenBegin = std::min(Align4(valueBegin + valueBytes), node.end);
    return node;
}

// Only a–z are folded, so non-ASCII letters must match exactly.
char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Lengths are compared in code units. A wchar_t above 0xFFFF, possible where wchar_t is 32 bits,
// never matches a UTF-16 key unit.
bool SameKey(const std::u16string& key, std::wstring_view segment) {
    if (key.size() != segment.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto w = static_cast<char32_t>(segment[i]);
        if (w > 0xFFFF || AsciiUpper(key[i]) != AsciiUpper(static_cast<char16_t>(w))) return false;
    }
    return true;
}

// Siblings are walked from childrenBegin, each next one at Align4 of the previous end, until fewer
// than 6 bytes remain. The first match wins, and a malformed sibling ends the search with nullopt
// rather than being skipped.
std::optional<Node> FindChild(std::span<const std::uint8_t> b, const Node& parent, std::wstring_view segment) {
    std::size_t at = parent.childrenBegin;
    while (at + 6 <= parent.end) {
        auto child = ParseNode(b, at, parent.end);
        if (!child) return std::nullopt;
        if (SameKey(child->key, segment)) return child;
        at = Align4(child->end);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ExtractVersionResource(std::span<const std::uint8_t> image) {
    ReadAt read = [image](std::uint64_t offset, void* out, std::size_t size) {
        // Written as two comparisons instead of offset + size > size, so that a huge offset cannot
        // overflow the check.
        if (offset > image.size() || size > image.size() - offset) return false;
        std::copy_n(image.data() + offset, size, static_cast<std::uint8_t*>(out));
        return true;
    };
    return Extract(read);
}

std::optional<std::vector<std::uint8_t>> ReadVersionResource(const std::string& posixPath) {
    // Non-blocking, so that a FIFO cannot stall the open; only regular files are read.
    const int fd = open(posixPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::vector<std::uint8_t>> result;
    // A file that cannot be stat'ed, or is not a regular file, gives nullopt; the descriptor is
    // closed on every path after the open.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const auto fileSize = static_cast<std::uint64_t>(info.st_size);
        ReadAt read = [fd, fileSize](std::uint64_t offset, void* out, std::size_t size) {
            if (offset > fileSize || size > fileSize - offset) return false;
            auto* bytes = static_cast<std::uint8_t*>(out);
            // pread may return fewer bytes than asked, so it is called again until the whole range
            // is read. A result of 0 (the file shrank) or an error gives false.
            while (size > 0) {
                const ssize_t n = pread(fd, bytes, size, static_cast<off_t>(offset));
                if (n <= 0) return false;
                bytes += n;
                offset += static_cast<std::uint64_t>(n);
                size -= static_cast<std::size_t>(n);
            }
            return true;
        };
        result = Extract(read);
    }
    close(fd);
    return result;
}

std::optional<VersionValue> QueryVersionValue(std::span<const std::uint8_t> block, std::wstring_view subBlock) {
    // Leading, repeated and trailing backslashes are skipped, so an empty path or "\\" returns the
    // root's own value. "\\VarFileInfo\\Translation" descends two levels, matching each key with
    // SameKey.
    auto node = ParseNode(block, 0, block.size());
    if (!node) return std::nullopt;
    std::size_t pos = 0;
    while (pos < subBlock.size()) {
        if (subBlock[pos] == L'\\') {
            ++pos;
            continue;
        }
        std::size_t next = subBlock.find(L'\\', pos);
        if (next == std::wstring_view::npos) next = subBlock.size();
        node = FindChild(block, *node, subBlock.substr(pos, next - pos));
        if (!node) return std::nullopt;
        pos = next;
    }
    return VersionValue{node->value, node->isText};
}

std::optional<std::wstring> QueryVersionString(std::span<const std::uint8_t> block, std::wstring_view subBlock) {
    auto value = QueryVersionValue(block, subBlock);
    if (!value) return std::nullopt;
    std::u16string text;
    // Decodes little-endian UTF-16 units up to the first NUL or the end of the value, ignoring an
    // odd trailing byte. It decodes whatever the node holds, without checking isText.
    for (std::size_t i = 0; i + 1 < value->bytes.size(); i += 2) {
        const auto c = static_cast<char16_t>(value->bytes[i] | (value->bytes[i + 1] << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    return Text::Utf16ToWide(text);
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> QueryTranslations(std::span<const std::uint8_t> block) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
    auto value = QueryVersionValue(block, L"\\VarFileInfo\\Translation");
    if (!value) return pairs;
    // Each 4 bytes of the value give two little-endian 16-bit numbers in order. Trailing bytes
    // short of 4 are ignored, and a missing node gives an empty vector.
    for (std::size_t i = 0; i + 4 <= value->bytes.size(); i += 4)
        pairs.emplace_back(Read16(value->bytes, i), Read16(value->bytes, i + 2));
    return pairs;
}

}  // namespace Lodestar::Version
