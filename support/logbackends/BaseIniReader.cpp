/*
 * Keeps a configuration file in memory as an ordered list of sections, each an ordered list of key
 * and value pairs, and moves it between disk and memory whole. Load reads all the bytes, turns
 * them into text with the virtual Decode and parses that with FromText. Save renders with ToText,
 * encodes with the virtual Encode and hands the bytes to a whole-file replace. Lookups go through
 * FindSection and a case-insensitive key scan. WriteString appends missing sections and keys, so a
 * Save keeps first-seen order.
 */
#include "support/logbackends/BaseIniReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <new>

#include "platform/files/FilePath.h"
#include "platform/files/PrivateProfile.h"
#include "platform/files/ReplaceFile.h"
#include "platform/text/Utf.h"

namespace Mantle {
namespace {

// Names and blanks as the profile functions treat them.
bool SameName(std::wstring_view a, std::wstring_view b) { return Lodestar::Files::ProfileNamesEqual(a, b); }
std::wstring_view Trim(std::wstring_view s) { return Lodestar::Files::TrimProfileBlanks(s); }

}  // namespace

// Accepts optional blanks, one sign, then decimal digits or "0x" and hex digits. For example, "
// -0x1F " gives 1*16 + 15 = 31, negated to -31. A lone "0x" stays decimal and fails on the x; any
// other stray character, or no digits at all, gives nullopt.
std::optional<long long> ParseIniInteger(std::wstring_view text) {
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == L'-' || text.front() == L'+')) {
        negative = text.front() == L'-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    unsigned long long value = 0;
    for (const wchar_t c : text) {
        int digit;
        if (c >= L'0' && c <= L'9') {
            digit = c - L'0';
        } else if (base == 16 && c >= L'a' && c <= L'f') {
            digit = c - L'a' + 10;
        } else if (base == 16 && c >= L'A' && c <= L'F') {
            digit = c - L'A' + 10;
        } else {
            return std::nullopt;
        }
        if (digit >= base) return std::nullopt;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (value > 0x7FFFFFFFFFFFFFFFULL) return std::nullopt;
    }
    const auto v = static_cast<long long>(value);
    return negative ? -v : v;
}

CBaseIniReader::CBaseIniReader(std::wstring path) : path_(std::move(path)) {}
CBaseIniReader::~CBaseIniReader() = default;

bool CBaseIniReader::Exists() const {
    try {
        struct stat st {};
        // Only a regular file counts. A directory at the path, a failed stat or a path conversion
        // that throws all give false.
        return ::stat(Lodestar::Files::ToPosixPath(path_).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    } catch (...) {
        return false;
    }
}

bool CBaseIniReader::Load() {
    sections_.clear();
    try {
        const std::string posix = Lodestar::Files::ToPosixPath(path_);
        std::ifstream in(posix, std::ios::binary);
        // A file that cannot be opened counts as success only when errno reports it missing,
        // leaving the document empty. Any other open failure returns false.
        if (!in) return errno == ENOENT;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return false;
        const auto text = Decode(bytes);
        // Sections were cleared at the start, so a decode failure also leaves the document empty.
        if (!text) return false;
        FromText(*text);
        return true;
    } catch (...) {
        sections_.clear();
        return false;
    }
}

bool CBaseIniReader::Save() {
    try {
        // Success is a zero result from the replace. A path conversion or encoding that throws
        // becomes false.
        return Lodestar::Files::ReplaceFileContents(Lodestar::Files::ToPosixPath(path_), Encode(ToText())) == 0;
    } catch (...) {
        return false;
    }
}

const CBaseIniReader::Section* CBaseIniReader::FindSection(std::wstring_view name) const {
    for (const auto& s : sections_)
        if (SameName(s.name, name)) return &s;
    return nullptr;
}

std::optional<std::wstring> CBaseIniReader::ReadString(std::wstring_view section, std::wstring_view key) const {
    if (const Section* s = FindSection(section))
        for (const auto& [k, v] : s->entries)
            if (SameName(k, key)) return v;
    return std::nullopt;
}

std::optional<long long> CBaseIniReader::ReadInteger(std::wstring_view section, std::wstring_view key) const {
    const auto text = ReadString(section, key);
    return text ? ParseIniInteger(*text) : std::nullopt;
}

bool CBaseIniReader::HasKey(std::wstring_view section, std::wstring_view key) const {
    return ReadString(section, key).has_value();
}

void CBaseIniReader::WriteString(std::wstring_view section, std::wstring_view key, std::wstring_view value) {
    Section* target = const_cast<Section*>(FindSection(section));
    // A new section goes to the end. push_back can move every section, so pointers taken earlier
    // into sections_ must be looked up again.
    if (target == nullptr) {
        sections_.push_back({std::wstring(section), {}});
        target = &sections_.back();
    }
    // An existing key keeps its position and original case, and only its value changes. Names
    // match case-insensitively.
    for (auto& [k, v] : target->entries) {
        if (SameName(k, key)) {
            v = value;
            return;
        }
    }
    target->entries.emplace_back(std::wstring(key), std::wstring(value));
}

void CBaseIniReader::WriteInteger(std::wstring_view section, std::wstring_view key, long long value) {
    WriteString(section, key, std::to_wstring(value));
}

std::wstring CBaseIniReader::ToText() const {
    std::wstring text;
    for (const auto& s : sections_) {
        // Lines end in CRLF, and sections without entries are still written, so an empty section
        // survives a Save.
        text += L"[" + s.name + L"]\r\n";
        for (const auto& [k, v] : s.entries) text += k + L"=" + v + L"\r\n";
    }
    return text;
}

void CBaseIniReader::FromText(std::wstring_view text) {
    sections_.clear();
    Section* current = nullptr;
    std::size_t start = 0;
    // Using <= lets the text after the last newline be read even without a trailing newline. A
    // text ending in a newline yields a final empty line, which is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring_view::npos) end = text.size();
        const std::wstring_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == L';' || line.front() == L'#') continue;
        if (line.front() == L'[') {
            const std::size_t close = line.find(L']');
            // A header without ']' is skipped and leaves the current section unchanged, so the
            // lines after it keep filling the earlier section.
            if (close == std::wstring_view::npos) continue;
            const std::wstring_view name = Trim(line.substr(1, close - 1));
            current = const_cast<Section*>(FindSection(name));
            // A header that repeats an earlier name, in any case, resumes that section instead of
            // making a second one.
            if (current == nullptr) {
                sections_.push_back({std::wstring(name), {}});
                current = &sections_.back();
            }
            continue;
        }
        const std::size_t eq = line.find(L'=');
        // Key lines before any header, and lines without '=', are dropped. A repeated key
        // overwrites the earlier value in place.
        if (current == nullptr || eq == std::wstring_view::npos) continue;
        const std::wstring_view key = Trim(line.substr(0, eq));
        if (key.empty()) continue;
        const std::wstring name = current->name;  // WriteString may move sections
        WriteString(name, key, Trim(line.substr(eq + 1)));
        current = const_cast<Section*>(FindSection(name));
    }
}

std::optional<std::wstring> CBaseIniReader::Decode(const std::string& bytes) const {
    // A UTF-16LE byte-order mark selects UTF-16LE for the rest of the bytes. Otherwise an optional
    // UTF-8 mark is stripped and the rest is read as UTF-8.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        return Lodestar::Text::Utf16LeBytesToWide(std::string_view(bytes).substr(2));
    std::string_view utf8 = bytes;
    if (utf8.size() >= 3 && utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
    return Lodestar::Text::TryUtf8ToWide(utf8);
}

std::string CBaseIniReader::Encode(const std::wstring& text) const { return Lodestar::Text::WideToUtf8(text); }

}  // namespace Mantle
