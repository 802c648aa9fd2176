// The .reg text format of "export" and "import": a header line ("Windows Registry Editor Version
// 5.00", or "REGEDIT4" when reading), then one section per key:
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Veltra]      a key (created on import)
//   "Name"="text"                            REG_SZ (\\ and \" escaped)
//   @="text"                                 the default value
//   "Count"=dword:0000002a                   REG_DWORD
//   "Data"=hex:01,02,ff                      REG_BINARY
//   "Other"=hex(7):61,00,00,00,00,00         any type by number (hex(2) REG_EXPAND_SZ, hex(b) ...)
//   "Old"=-                                  delete a value (import)
//   [-HKEY_CURRENT_USER\Software\Old]        delete a key and its subtree (import)
//
// Long hex lists continue on the next line after a trailing backslash; ';' starts a comment line.
// Files are written as UTF-16LE with a byte-order mark and CRLF line ends, as the format has them;
// reading accepts that and UTF-8 (with or without a byte-order mark).
//
// Pure functions, any thread. Parse errors are a false result and a message naming the line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/RegistryTypes.h"

namespace Lodestar::RegTool {

struct RegFileValue {
    std::string name;  // UTF-8; empty for the default value
    bool remove = false;
    DWORD type = REG_SZ;
    std::string bytes;
};

struct RegFileKey {
    std::string path;  // "HKEY_LOCAL_MACHINE\SOFTWARE\Veltra" (UTF-8)
    bool remove = false;
    std::vector<RegFileValue> values;
};

// The file's bytes for `keys`.
std::string WriteRegFile(const std::vector<RegFileKey>& keys);
// Parses a file's bytes; false with `error` set ("line 3: ...") when they are not a .reg file.
bool ReadRegFile(const std::string& bytes, std::vector<RegFileKey>& keys, std::string& error);

}  // namespace Lodestar::RegTool
