// lodestar-reg: reads and changes the registry from the command line, with reg.exe's syntax.
//
//   lodestar-reg query  KEY [/v NAME | /ve] [/s] [/reg:32 | /reg:64] [/obfuscated]
//   lodestar-reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f] [/reg:32 | /reg:64] [/obfuscated]
//   lodestar-reg delete KEY [/v NAME | /ve] [/f] [/reg:32 | /reg:64]
//   lodestar-reg export KEY FILE [/y] [/reg:32 | /reg:64]
//   lodestar-reg import FILE [/reg:32 | /reg:64]
//
// KEY is ROOT\SubKey with ROOT one of HKLM, HKCU, HKCR, HKU (or HKEY_LOCAL_MACHINE, ...).
// Options may also start with '-'. Without /f (or /y for export) a change that overwrites or
// deletes something asks on standard input. Exit status: 0 success, 1 failure or usage error
// (messages on standard error, registry failures with the system's text and number).
//
// Limits: keys nest at most 512 levels; import reads regular files of at most 64 MB; export
// replaces only a regular file (never a device, folder or symbolic link) and keeps its mode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/SystemMessage.h"
#include "platform/files/ReplaceFile.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "support/cli/CommandLineHelp.h"
#include "support/registry/ObfuscatedRegKey.h"
#include "tools/lodestar-reg/RegFile.h"
#include "tools/lodestar-reg/RegValueText.h"

namespace {

using namespace Lodestar::RegTool;

// The help text that Lodestar::Cli::AnswerHelpOrVersion and UsageError print; the options listed
// here should match what ParseOptions accepts.
constexpr const char* kUsage =
    "Usage: lodestar-reg query KEY [/v NAME | /ve] [/s] [/reg:32 | /reg:64] [/obfuscated]\n"
    "  or:  lodestar-reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f] [/reg:32 | /reg:64] [/obfuscated]\n"
    "  or:  lodestar-reg delete KEY [/v NAME | /ve] [/f] [/reg:32 | /reg:64]\n"
    "  or:  lodestar-reg export KEY FILE [/y] [/reg:32 | /reg:64]\n"
    "  or:  lodestar-reg import FILE [/reg:32 | /reg:64]\n"
    "Reads and changes the engine's registry (its hives under the sandbox root or the machine's).\n"
    "\n"
    "  KEY          ROOT\\SubKey; ROOT is HKLM, HKCU, HKCR or HKU\n"
    "  /v NAME      the value NAME; /ve the key's default value\n"
    "  /s           query all subkeys and values recursively\n"
    "  /t TYPE      REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY, REG_DWORD, REG_QWORD, REG_NONE\n"
    "  /d DATA      the data: text; REG_MULTI_SZ items separated by \\0; numbers decimal or 0x hex;\n"
    "               REG_BINARY as hex digits\n"
    "  /f, /y       overwrite or delete without asking\n"
    "  /reg:32      use the 32-bit registry view; /reg:64 the 64-bit view (the default)\n"
    "  /obfuscated  read or write the value in the obfuscated form the engine uses for hidden values\n"
    "  -h, /?, --help  display this help and exit\n"
    "      --version   output version information and exit\n"
    "\n"
    "Exit status: 0 done; 1 failed, not found, cancelled or a wrong operation or argument (\"ERROR: ...\" on\n"
    "standard error); 2 for an unknown --option.\n";

// 64u << 20 is 67,108,864 bytes (64 MB). ReadImportFile checks it twice: against the size fstat
// reports before reading, and against the running total while reading.
constexpr std::size_t kMaxImportBytes = 64u << 20;

// reg.exe's wording for a missing key or value. Describe returns it for ERROR_FILE_NOT_FOUND, and
// Query returns it when /v matched nothing.
constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.";

// ParseOptions fills this from argv. An unset valueName means the whole key, and "" means the
// default value. type and data stay raw text until Add parses them. view is 0 when neither /reg:
// flag is given, otherwise KEY_WOW64_32KEY or KEY_WOW64_64KEY, ORed into each access mask.
struct Options {
    std::string operation;
    std::vector<std::string> positional;
    std::optional<std::string> valueName;  // "" for /ve
    bool recursive = false;
    std::optional<std::string> type;
    std::optional<std::string> data;
    bool force = false;
    REGSAM view = 0;
    bool obfuscated = false;
};

// ParseKey produces this. subKey is empty when the text names a root alone. display is printed by
// query and written as the key path by export, which import later parses back with ParseKey.
struct KeyName {
    HKEY root = nullptr;
    std::string rootName;  // HKEY_LOCAL_MACHINE
    std::wstring subKey;
    std::string display;  // HKEY_LOCAL_MACHINE\SOFTWARE\X
};

// Returns 1 so that callers can write `return Fail(...)` and exit with the failure status.
int Fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

// The message carries a hint to the help text. The exit status is the same 1 that Fail returns.
int SyntaxError(const std::string& detail) {
    return Fail("ERROR: Invalid syntax. " + detail + "\nType \"lodestar-reg /?\" for usage.");
}

// The system's text for `rc` with its number, as the user would look it up.
std::string Describe(DWORD rc) {
    if (rc == ERROR_FILE_NOT_FOUND) return kNotFound;
    std::string text = Lodestar::Text::WideToUtf8(Lodestar::Com::SystemMessage(rc));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return "ERROR: The registry call failed with error " + std::to_string(rc) + ".";
    return "ERROR: " + text + " (error " + std::to_string(rc) + ")";
}

// A value read through the obfuscating key: invalid data means it was not stored obfuscated.
std::string DescribeObfuscated(DWORD rc) {
    // Only ERROR_INVALID_DATA gets the specific sentence. Every other code is handled by Describe,
    // so a missing value still reads as "not found".
    if (rc == ERROR_INVALID_DATA) return "ERROR: The value is not a valid obfuscated value (error 13).";
    return Describe(rc);
}

// Folds case byte by byte with std::tolower, which changes only ASCII letters here. Each byte is
// cast to unsigned char so that UTF-8 bytes above 0x7F are never passed as negative values.
// Non-ASCII letters must therefore match exactly.
bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The root is everything before the first backslash, matched against the short or long names in
// either case. Example: "hklm\Software\X\\" gives root HKEY_LOCAL_MACHINE, subKey "Software\X" and
// display "HKEY_LOCAL_MACHINE\Software\X". Any other root, or a subkey that is not valid UTF-8,
// gives nullopt.
std::optional<KeyName> ParseKey(const std::string& text) {
    static const struct {
        const char* shortName;
        const char* longName;
        HKEY key;
    } roots[] = {
        {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKU", "HKEY_USERS", HKEY_USERS},
    };
    // With no backslash, find returns npos and substr(0, npos) takes the whole text as the root,
    // so "HKCU" alone names the root with an empty subKey.
    const std::size_t slash = text.find('\\');
    const std::string_view root = std::string_view(text).substr(0, slash);
    for (const auto& r : roots) {
        if (!IEquals(root, r.shortName) && !IEquals(root, r.longName)) continue;
        KeyName key;
        key.root = r.key;
        key.rootName = r.longName;
        // Trailing backslashes are removed so that "HKLM\" names the root itself and display never
        // ends in a separator.
        std::string sub = slash == std::string::npos ? std::string() : text.substr(slash + 1);
        while (!sub.empty() && sub.back() == '\\') sub.pop_back();
        auto wide = Lodestar::Text::TryUtf8ToWide(sub);
        if (!wide) return std::nullopt;
        key.subKey = *wide;
        key.display = key.rootName + (sub.empty() ? "" : "\\" + sub);
        return key;
    }
    return std::nullopt;
}

// Only an answer starting with 'y' or 'Y' confirms. End of input counts as No, so a run without /f
// and with no terminal input cancels. The callers then return 1.
bool Confirm(const std::string& question) {
    std::printf("%s (Yes/No)? ", question.c_str());
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) answer.clear();
    if (!answer.empty() && (answer[0] == 'y' || answer[0] == 'Y')) return true;
    std::printf("\nThe operation was cancelled.\n");
    return false;
}

std::wstring Wide(const std::string& utf8) { return Lodestar::Text::Utf8ToWide(utf8); }

// Owns at most one open HKEY and closes it when it leaves scope, including on the early returns
// that every operation uses. Put() hands the field's address to the Reg*Ex calls that open a key
// into it.
class Handle {
public:
    ~Handle() {
        if (key_) RegCloseKey(key_);
    }
    HKEY* Put() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// ---- query ----

struct Value {
    std::string name;
    DWORD type = 0;
    // The raw value data, exactly as many bytes as the enumeration reported. It may contain NULs.
    std::string bytes;
};

// One call per value: the name and data buffers are kept between keys and grow when a value
// does not fit (the value is then read again).
DWORD ReadValues(HKEY key, std::vector<Value>& values) {
    // These function-local statics are shared by every call, including the recursive ones from
    // QueryTree and Collect. That is sound because each call copies what it reads into `values`
    // before any deeper call runs. The name buffer keeps its 16384 characters and is never
    // resized.
    static std::vector<wchar_t> name(16384);
    static std::string data(4096, '\0');
    for (DWORD index = 0;;) {
        // chars and size are in/out parameters that RegEnumValueW overwrites, so they are reset to
        // the full buffer sizes before every attempt.
        DWORD chars = static_cast<DWORD>(name.size());
        DWORD type = 0;
        auto size = static_cast<DWORD>(data.size());
        const DWORD rc =
            RegEnumValueW(key, index, name.data(), &chars, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        // A reported size larger than the buffer means only the data did not fit. For example, a
        // 10000-byte value with the 4096-byte buffer resizes it to 10000 and retries the same
        // index, because index has not been advanced. Any other ERROR_MORE_DATA is returned as an
        // error.
        if (rc == ERROR_MORE_DATA && size > data.size()) {
            data.resize(size);
            continue;
        }
        if (rc != ERROR_SUCCESS) return rc;
        Value v;
        v.type = type;
        v.bytes.assign(data.data(), size);
        // On success chars counts the name without its terminating NUL, so the string is built
        // from exactly that many characters.
        v.name = Lodestar::Text::WideToUtf8(std::wstring(name.data(), chars));
        values.push_back(std::move(v));
        ++index;
    }
}

// chars is reset on every pass because RegEnumKeyExW overwrites it. The first error other than
// ERROR_NO_MORE_ITEMS ends the listing, and the names already collected stay in `names`.
DWORD ReadSubKeys(HKEY key, std::vector<std::wstring>& names) {
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD chars = 256;
        const DWORD rc = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (rc != ERROR_SUCCESS) return rc;
        names.emplace_back(name, chars);
    }
}

// Prints one reg.exe-style row with fields separated by four spaces. An empty name is printed as
// "(Default)".
void PrintValue(const Value& v) {
    std::printf("    %s    %s    %s\n", v.name.empty() ? "(Default)" : v.name.c_str(), TypeName(v.type).c_str(),
                DisplayData(v.type, v.bytes).c_str());
}

// Values are filtered by a case-insensitive name match. The key's header line is printed when
// there is no filter or at least one value matches, so with /v and /s only keys holding that value
// appear. matches accumulates through the recursion. The first failing registry call ends the
// whole walk with its code.
DWORD QueryTree(HKEY key, const std::string& display, const Options& o, int& matches) {
    std::vector<Value> values;
    if (DWORD rc = ReadValues(key, values); rc != ERROR_SUCCESS) return rc;
    std::vector<Value> shown;
    for (auto& v : values)
        if (!o.valueName || IEquals(v.name, *o.valueName)) shown.push_back(v);
    if (!o.valueName || !shown.empty()) {
        std::printf("\n%s\n", display.c_str());
        for (const auto& v : shown) PrintValue(v);
        matches += static_cast<int>(shown.size());
    }
    std::vector<std::wstring> children;
    if (DWORD rc = ReadSubKeys(key, children); rc != ERROR_SUCCESS) return rc;
    // Without /s and without /v, the full paths of the immediate subkeys are listed after the
    // values, as reg.exe does.
    if (!o.recursive) {
        if (!o.valueName) {
            if (!children.empty()) std::printf("\n");
            for (const auto& c : children)
                std::printf("%s\\%s\n", display.c_str(), Lodestar::Text::WideToUtf8(c).c_str());
        }
        return ERROR_SUCCESS;
    }
    for (const auto& c : children) {
        Handle child;
        // Each child is opened relative to its parent handle. Its Handle closes it at the end of
        // the iteration, so only the handles on the current path stay open.
        if (DWORD rc = RegOpenKeyExW(key, c.c_str(), 0, KEY_READ, child.Put()); rc != ERROR_SUCCESS) return rc;
        if (DWORD rc = QueryTree(child.get(), display + "\\" + Lodestar::Text::WideToUtf8(c), o, matches);
            rc != ERROR_SUCCESS)
            return rc;
    }
    return ERROR_SUCCESS;
}

int Query(const KeyName& k, const Options& o) {
    if (o.obfuscated) {
        if (!o.valueName || o.recursive) return SyntaxError("/obfuscated reads one value: give /v NAME or /ve.");
        Mantle::CObfuscatedRegKey key;
        if (LONG rc = key.Open(k.root, k.subKey.c_str(), KEY_READ | o.view); rc != ERROR_SUCCESS)
            return Fail(DescribeObfuscated(rc));
        // The value is read in two calls: the first with a null buffer gets the size, the second
        // fills a buffer of that size. The resize then trims the buffer to the size the second
        // call reported.
        const std::wstring name = Wide(*o.valueName);
        Value v;
        v.name = *o.valueName;
        ULONG size = 0;
        LONG rc = key.QueryValue(name.c_str(), &v.type, nullptr, &size);
        if (rc == ERROR_SUCCESS) {
            v.bytes.assign(size, '\0');
            rc = key.QueryValue(name.c_str(), &v.type, v.bytes.data(), &size);
            v.bytes.resize(size);
        }
        if (rc != ERROR_SUCCESS) return Fail(DescribeObfuscated(rc));
        std::printf("\n%s\n", k.display.c_str());
        PrintValue(v);
        std::printf("\n");
        return 0;
    }
    Handle key;
    if (DWORD rc = RegOpenKeyExW(k.root, k.subKey.c_str(), 0, KEY_READ | o.view, key.Put()); rc != ERROR_SUCCESS)
        return Fail(Describe(rc));
    int matches = 0;
    // The Batch lives until Query returns, so it covers the whole QueryTree walk.
    Lodestar::Registry::Batch walk;  // the walk as a few read transactions, not one per call
    if (DWORD rc = QueryTree(key.get(), k.display, o, matches); rc != ERROR_SUCCESS) return Fail(Describe(rc));
    std::printf("\n");
    // With /v, finding no value is a failure that exits 1 with kNotFound after the key output. The
    // match count is printed only for a recursive search.
    if (o.valueName) {
        if (o.recursive) std::printf("End of search: %d match(es) found.\n", matches);
        if (matches == 0) return Fail(kNotFound);
    }
    return 0;
}

// ---- add ----

int Add(const KeyName& k, const Options& o) {
    // All argument checks and the data parsing come before the key is created, so a syntax error
    // or bad /d leaves the registry untouched. Without /v or /ve, add only creates the key.
    if (!o.valueName && (o.type || o.data)) return SyntaxError("/t and /d need /v NAME or /ve.");
    if (o.obfuscated && !o.valueName) return SyntaxError("/obfuscated writes one value: give /v NAME or /ve.");
    DWORD type = REG_SZ;
    if (o.type) {
        const auto parsed = ParseTypeName(*o.type);
        if (!parsed) return SyntaxError("Unknown type " + *o.type + ".");
        type = *parsed;
    }
    std::string data = o.data.value_or("");
    // Without /d, the numeric types are given "0" to parse, so a bare "/t REG_DWORD" stores zero.
    if (!o.data && (type == REG_DWORD || type == REG_QWORD || type == REG_DWORD_BIG_ENDIAN)) data = "0";
    const auto bytes = ParseData(type, data);
    if (!bytes) return Fail("ERROR: Invalid data \"" + data + "\" for " + TypeName(type) + ".");

    Handle key;
    // RegCreateKeyExW opens the key if it exists and creates it if not, including any missing
    // intermediate keys.
    if (DWORD rc = RegCreateKeyExW(k.root, k.subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | o.view, nullptr, key.Put(),
                                   nullptr);
        rc != ERROR_SUCCESS)
        return Fail(Describe(rc));
    if (o.valueName) {
        const std::wstring name = Wide(*o.valueName);
        DWORD size = 0;
        // The value's existence is probed with a size-only query. Any failure, including not
        // found, skips the question. If the user declines, the function returns 1, but the key
        // opened or created above remains.
        if (!o.force && RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS &&
            !Confirm("Value " + (o.valueName->empty() ? std::string("(Default)") : *o.valueName) +
                     " exists, overwrite"))
            return 1;
        LONG rc = 0;
        if (o.obfuscated) {
            Mantle::CObfuscatedRegKey hidden;
            // The handle just created is reopened through the empty subkey name L"". Empty data is
            // refused before anything is written.
            rc = hidden.Open(key.get(), L"", KEY_ALL_ACCESS);
            if (rc == ERROR_SUCCESS && bytes->empty())
                return Fail("ERROR: An empty value cannot be stored obfuscated.");
            if (rc == ERROR_SUCCESS)
                rc = hidden.SetValue(name.c_str(), type, bytes->data(), static_cast<ULONG>(bytes->size()));
        } else {
            rc = RegSetValueExW(key.get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes->data()),
                                static_cast<DWORD>(bytes->size()));
        }
        // Both branches leave a LONG. It is cast to DWORD because that is the type Describe takes.
        if (rc != ERROR_SUCCESS) return Fail(Describe(static_cast<DWORD>(rc)));
    }
    std::printf("The operation completed successfully.\n");
    return 0;
}

// ---- delete ----

DWORD DeleteKey(const KeyName& k, REGSAM view) {
    Handle key;
    if (DWORD rc = RegOpenKeyExW(k.root, k.subKey.c_str(), 0, KEY_ALL_ACCESS | view, key.Put()); rc != ERROR_SUCCESS)
        return rc;
    if (DWORD rc = RegDeleteTreeW(key.get(), nullptr); rc != ERROR_SUCCESS) return rc;
    return RegDeleteKeyExW(k.root, k.subKey.c_str(), view, 0);
}

// For a value, existence is checked before asking, so a missing value fails with kNotFound without
// a question. For a key, a root is refused, and the probe open makes a missing key fail before the
// question.
int Delete(const KeyName& k, const Options& o) {
    if (o.valueName) {
        Handle key;
        if (DWORD rc = RegOpenKeyExW(k.root, k.subKey.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE | o.view, key.Put());
            rc != ERROR_SUCCESS)
            return Fail(Describe(rc));
        const std::wstring name = Wide(*o.valueName);
        DWORD size = 0;
        if (DWORD rc = RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, &size); rc != ERROR_SUCCESS)
            return Fail(Describe(rc));
        if (!o.force &&
            !Confirm("Delete the registry value " + (o.valueName->empty() ? std::string("(Default)") : *o.valueName)))
            return 1;
        if (DWORD rc = RegDeleteValueW(key.get(), name.c_str()); rc != ERROR_SUCCESS) return Fail(Describe(rc));
    } else {
        if (k.subKey.empty()) return Fail("ERROR: A root key cannot be deleted.");
        Handle probe;
        if (DWORD rc = RegOpenKeyExW(k.root, k.subKey.c_str(), 0, KEY_READ | o.view, probe.Put()); rc != ERROR_SUCCESS)
            return Fail(Describe(rc));
        if (!o.force && !Confirm("Permanently delete the registry key " + k.display)) return 1;
        if (DWORD rc = DeleteKey(k, o.view); rc != ERROR_SUCCESS) return Fail(Describe(rc));
    }
    std::printf("The operation completed successfully.\n");
    return 0;
}

// ---- export / import ----

DWORD Collect(HKEY key, const std::string& display, std::vector<RegFileKey>& out) {
    RegFileKey entry;
    entry.path = display;
    std::vector<Value> values;
    if (DWORD rc = ReadValues(key, values); rc != ERROR_SUCCESS) return rc;
    for (auto& v : values) entry.values.push_back({v.name, false, v.type, v.bytes});
    out.push_back(std::move(entry));
    std::vector<std::wstring> children;
    if (DWORD rc = ReadSubKeys(key, children); rc != ERROR_SUCCESS) return rc;
    for (const auto& c : children) {
        Handle child;
        if (DWORD rc = RegOpenKeyExW(key, c.c_str(), 0, KEY_READ, child.Put()); rc != ERROR_SUCCESS) return rc;
        if (DWORD rc = Collect(child.get(), display + "\\" + Lodestar::Text::WideToUtf8(c), out); rc != ERROR_SUCCESS)
            return rc;
    }
    return ERROR_SUCCESS;
}

// Collection ends in its own scope, so the Batch is over before the user is asked or the file is
// written. ReplaceFileContents reports EINVAL and ELOOP for targets it refuses to replace, and
// those get their own messages.
int Export(const KeyName& k, const std::string& file, const Options& o) {
    Handle key;
    if (DWORD rc = RegOpenKeyExW(k.root, k.subKey.c_str(), 0, KEY_READ | o.view, key.Put()); rc != ERROR_SUCCESS)
        return Fail(Describe(rc));
    std::vector<RegFileKey> keys;
    {
        Lodestar::Registry::Batch walk;  // the walk as a few read transactions, not one per call
        if (DWORD rc = Collect(key.get(), k.display, keys); rc != ERROR_SUCCESS) return Fail(Describe(rc));
    }
    if (!o.force && access(file.c_str(), F_OK) == 0 && !Confirm("File " + file + " already exists. Overwrite"))
        return 1;
    if (const int error = Lodestar::Files::ReplaceFileContents(file, WriteRegFile(keys)); error != 0) {
        if (error == EINVAL) return Fail("ERROR: " + file + " is not a regular file; it was left alone.");
        if (error == ELOOP) return Fail("ERROR: " + file + " is a symbolic link; it was left alone.");
        return Fail("ERROR: Cannot write " + file + ": " + std::strerror(error) + ".");
    }
    std::printf("The operation completed successfully.\n");
    return 0;
}

// Reads a registry file: a regular file of at most kMaxImportBytes. A folder, a device or a pipe
// is refused before anything is read from it.
std::optional<std::string> ReadImportFile(const std::string& file) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, so the fstat checks
    // below can refuse it. The checks use the same descriptor that is later read, and Closer
    // closes it on every return path.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Fail("ERROR: Cannot open " + file + ": " + std::strerror(errno) + ".");
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        Fail("ERROR: Cannot open " + file + ": " + std::strerror(errno) + ".");
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        Fail("ERROR: " + file + " is a folder, not a registry file.");
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        Fail("ERROR: " + file + " is not a regular file; import reads registry files only.");
        return std::nullopt;
    }
    // The message is built once because both the size check and the running-total check use it.
    const std::string tooLarge = "ERROR: " + file + " is larger than 64 MB, the most import reads.";
    if (static_cast<unsigned long long>(st.st_size) > kMaxImportBytes) {
        Fail(tooLarge);
        return std::nullopt;
    }
    std::string content;
    char buffer[65536];
    for (;;) {  // the file may grow while it is read
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than reported as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Fail("ERROR: Cannot read " + file + ": " + std::strerror(errno) + ".");
            return std::nullopt;
        }
        if (n == 0) break;
        // The running total is checked before appending, so the content never grows past
        // kMaxImportBytes, even if the file grew after fstat.
        if (content.size() + static_cast<std::size_t>(n) > kMaxImportBytes) {
            Fail(tooLarge);
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

// The file is read and parsed whole, every key name is checked, and only then are entries applied
// in file order. Deleting a key or value that does not exist counts as success. Each failure
// message names the key it stopped at.
int Import(const std::string& file, const Options& o) {
    const auto content = ReadImportFile(file);
    if (!content) return 1;
    std::vector<RegFileKey> keys;
    std::string error;
    if (!ReadRegFile(*content, keys, error)) return Fail("ERROR: " + file + ": " + error + ".");
    // Every key name is checked before anything is changed.
    std::vector<KeyName> names;
    for (const auto& entry : keys) {
        auto name = ParseKey(entry.path);
        if (!name) return Fail("ERROR: " + file + ": unknown root key in [" + entry.path + "].");
        names.push_back(std::move(*name));
    }
    // The whole file as few transactions as possible (Batch); the changes made before a failure
    // stay, as they would key by key.
    Lodestar::Registry::Batch batch;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const KeyName& k = names[i];
        if (keys[i].remove) {
            // This check happens while applying, so entries before the root deletion have already
            // been applied when it fails.
            if (k.subKey.empty()) return Fail("ERROR: A root key cannot be deleted.");
            const DWORD rc = DeleteKey(k, o.view);
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return Fail(Describe(rc) + " (" + k.display + ")");
            continue;
        }
        Handle key;
        if (DWORD rc = RegCreateKeyExW(k.root, k.subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | o.view, nullptr,
                                       key.Put(), nullptr);
            rc != ERROR_SUCCESS)
            return Fail(Describe(rc) + " (" + k.display + ")");
        for (const auto& v : keys[i].values) {
            const std::wstring name = Wide(v.name);
            DWORD rc = v.remove ? RegDeleteValueW(key.get(), name.c_str())
                                : RegSetValueExW(key.get(), name.c_str(), 0, v.type,
                                                 reinterpret_cast<const BYTE*>(v.bytes.data()),
                                                 static_cast<DWORD>(v.bytes.size()));
            if (v.remove && rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
            if (rc != ERROR_SUCCESS) return Fail(Describe(rc) + " (" + k.display + ")");
        }
    }
    // Commit runs only once all entries have been applied. Its failure is reported with the system
    // text, like any other registry error.
    if (const DWORD rc = batch.Commit(); rc != ERROR_SUCCESS) return Fail(Describe(rc));
    std::printf("The operation completed successfully.\n");
    return 0;
}

// ---- command line ----

bool IsOption(const std::string& arg, const char* name) {
    return arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') && IEquals(std::string_view(arg).substr(1), name);
}

// An argument that is no known option but reads as one: "-x", or "/x" where x is a plain word (no
// further '/', as a path would have) naming nothing that exists, so "/tmp" stays a file name.
bool LooksLikeOption(const std::string& arg) {
    if (arg.size() < 2) return false;
    if (arg[0] == '-') return true;
    if (arg[0] != '/' || arg.find('/', 1) != std::string::npos) return false;
    struct stat st {};
    return ::lstat(arg.c_str(), &st) != 0;
}

// argv[1] is taken as the operation without checking it here. next() consumes the following
// argument whatever it looks like, so "/d /x" sets the data to "/x". /v and /ve together or twice
// are an error, while a repeated /t or /d keeps the last one. Giving the same /reg: view twice is
// accepted. The first error text is returned, or nullopt when parsing succeeds.
std::optional<std::string> ParseOptions(int argc, char** argv, Options& o) {
    o.operation = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&](const char* what) -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            (void)what;
            return std::string(argv[++i]);
        };
        if (IsOption(arg, "v")) {
            if (o.valueName) return "/v or /ve given twice.";
            o.valueName = next("v");
            if (!o.valueName) return "/v needs a value name.";
        } else if (IsOption(arg, "ve")) {
            if (o.valueName) return "/v or /ve given twice.";
            o.valueName = "";
        } else if (IsOption(arg, "s")) {
            o.recursive = true;
        } else if (IsOption(arg, "t")) {
            o.type = next("t");
            if (!o.type) return "/t needs a type.";
        } else if (IsOption(arg, "d")) {
            o.data = next("d");
            if (!o.data) return "/d needs data.";
        } else if (IsOption(arg, "f") || IsOption(arg, "y")) {
            o.force = true;
        } else if (IsOption(arg, "reg:32") || IsOption(arg, "reg:64")) {
            const REGSAM view = IsOption(arg, "reg:32") ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
            if (o.view != 0 && o.view != view) return "/reg:32 and /reg:64 cannot be given together.";
            o.view = view;
        } else if (IsOption(arg, "obfuscated")) {
            o.obfuscated = true;
        } else if (LooksLikeOption(arg)) {
            return "Unknown option " + arg + ".";
        } else {
            o.positional.push_back(arg);
        }
    }
    return std::nullopt;
}

}  // namespace

// "/?", "-?" and "-h" are answered as "--help". Any argument starting with "--" is rejected before
// the other options are parsed, wherever it appears. Operation names match in any case. export
// needs KEY and FILE, while the other operations need exactly one positional argument. import
// takes a file name rather than a key, so it skips ParseKey.
int main(int argc, char** argv) {
    if (argc < 2) return SyntaxError("An operation is required.");
    const std::string first = argv[1];
    if (first == "/?" || first == "-?" || first == "-h")
        return *Lodestar::Cli::AnswerHelpOrVersion("--help", "lodestar-reg", kUsage);
    if (const auto status = Lodestar::Cli::AnswerHelpOrVersion(first, "lodestar-reg", kUsage)) return *status;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0)
            return Lodestar::Cli::UsageError("lodestar-reg", std::string("unknown option ") + argv[i], kUsage);
    }
    Options o;
    if (auto error = ParseOptions(argc, argv, o)) return SyntaxError(*error);
    const std::string& op = o.operation;
    const bool import = IEquals(op, "import");
    const std::size_t expected = IEquals(op, "export") ? 2 : 1;
    if (!IEquals(op, "query") && !IEquals(op, "add") && !IEquals(op, "delete") && !IEquals(op, "export") && !import)
        return SyntaxError("Unknown operation \"" + op + "\".");
    if (o.positional.size() != expected) return SyntaxError("Wrong number of arguments for " + op + ".");
    if (import) return Import(o.positional[0], o);
    const auto key = ParseKey(o.positional[0]);
    if (!key) return SyntaxError("Invalid key name \"" + o.positional[0] + "\".");
    if (IEquals(op, "query")) return Query(*key, o);
    if (IEquals(op, "add")) return Add(*key, o);
    if (IEquals(op, "delete")) return Delete(*key, o);
    return Export(*key, o.positional[1], o);
}
