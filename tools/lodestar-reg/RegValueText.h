// How lodestar-reg shows and reads registry values: type names ("REG_SZ"), the data column of
// "query" and the /d argument of "add" (reg.exe conventions), and the byte form of text values.
//
// Pure functions, any thread; parse failures are std::nullopt, nothing throws but bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/RegistryTypes.h"

namespace Lodestar::RegTool {

// "REG_SZ", ... ; "REG_UNKNOWN(0x12)" style for types without a name.
std::string TypeName(DWORD type);
// The type for a name given with /t (case-insensitive); nullopt when unknown.
std::optional<DWORD> ParseTypeName(std::string_view name);

// The data column of "query": text up to its first NUL, REG_MULTI_SZ items joined with "\0",
// numbers as 0x hex, anything else as upper-case hex digits.
std::string DisplayData(DWORD type, const std::string& bytes);
// The bytes stored for `/d data` of `type`: text as UTF-16LE with its NUL; REG_MULTI_SZ items
// separated by "\0"; REG_DWORD / REG_QWORD decimal or 0x hex; REG_BINARY / REG_NONE hex digits.
std::optional<std::string> ParseData(DWORD type, std::string_view data);

// UTF-16LE bytes of UTF-8 text, without a NUL.
std::string Utf16Bytes(std::string_view utf8);
// UTF-8 text of UTF-16LE bytes (an odd last byte is ignored).
std::string Utf8Text(std::string_view utf16Bytes);

}  // namespace Lodestar::RegTool
