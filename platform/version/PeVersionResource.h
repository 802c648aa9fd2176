// Version resources of PE files (Windows executables and libraries, PE32 and PE32+): reading the
// VS_VERSIONINFO block out of a file and looking values up in it. This plays the part of
// GetFileVersionInfoSizeW / GetFileVersionInfoW (ReadVersionResource) and VerQueryValueW
// (QueryVersionValue, QueryVersionString, QueryTranslations).
//
// The files are untrusted input (update payloads): every offset and length is checked against the
// bytes actually there, and nothing is read outside them. A file that is not a PE image, has no
// resource section, no RT_VERSION resource, or is truncated or corrupt anywhere on the way has no
// version (nullopt). Only the resource's bytes are read, never the whole file.
//
// Resource choice: the first RT_VERSION resource and, within it, the first language.
// Sub-block paths are matched case-insensitively (ASCII), as "\StringFileInfo\040904b0\FileVersion".
//
// Pure functions over a byte span, plus file reads; thread-safe; nothing throws except
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lodestar::Version {

// The VS_VERSIONINFO block of the PE file at `posixPath`; nullopt when the file has none.
std::optional<std::vector<std::uint8_t>> ReadVersionResource(const std::string& posixPath);
// The same for a PE image already in memory.
std::optional<std::vector<std::uint8_t>> ExtractVersionResource(std::span<const std::uint8_t> image);

// A value in a version block: its bytes, and whether the node holds text (UTF-16LE) or binary data.
struct VersionValue {
    std::span<const std::uint8_t> bytes;
    bool isText = false;
};

// Looks `subBlock` up below the root of `block`: "\" is the root's own value (VS_FIXEDFILEINFO),
// "\VarFileInfo\Translation" the translation table, "\StringFileInfo\<lang><cp>\<Name>" a string.
// nullopt when the path does not exist.
std::optional<VersionValue> QueryVersionValue(std::span<const std::uint8_t> block, std::wstring_view subBlock);

// A text value up to its first NUL; nullopt when the path does not exist.
std::optional<std::wstring> QueryVersionString(std::span<const std::uint8_t> block, std::wstring_view subBlock);

// The (language, code page) pairs of "\VarFileInfo\Translation", in order; empty when absent.
std::vector<std::pair<std::uint16_t, std::uint16_t>> QueryTranslations(std::span<const std::uint8_t> block);

}  // namespace Lodestar::Version
