// Mantle::CBaseIniReader: a small configuration file of sections and "key=value" lines, read and
// written as a whole.
//
// Text form: "[Section]" lines open a section, "key=value" lines belong to the last one; blanks
// around names and values are ignored; lines starting with ';' or '#' are comments. Section and key
// names compare case-insensitively and keep their case. The file's bytes are turned into text by
// Decode (plain: UTF-8, or UTF-16LE after its byte-order mark) and back by Encode (plain: UTF-8);
// a derived reader changes both (CObfuscatedIniReader). Comments do not survive a Save.
//
// Load reads the file (a missing file is an empty document, Exists tells them apart); Save writes
// the document to a temporary file beside it, flushes it and renames it over the file, so a reader
// never sees half a file. Integers are decimal, or hexadecimal after "0x".
//
// One object per thread; several processes may read and write the same file (the last Save wins).
// Failures are false or nullopt; nothing throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Mantle {

class CBaseIniReader {
public:
    // `path` in Windows or POSIX form.
    explicit CBaseIniReader(std::wstring path);
    virtual ~CBaseIniReader();

    const std::wstring& Path() const { return path_; }
    bool Exists() const;
    // False when the file exists but cannot be read or decoded; the document is then empty.
    bool Load();
    bool Save();

    std::optional<std::wstring> ReadString(std::wstring_view section, std::wstring_view key) const;
    // nullopt when the key is missing or its value is not an integer.
    std::optional<long long> ReadInteger(std::wstring_view section, std::wstring_view key) const;
    bool HasKey(std::wstring_view section, std::wstring_view key) const;
    void WriteString(std::wstring_view section, std::wstring_view key, std::wstring_view value);
    void WriteInteger(std::wstring_view section, std::wstring_view key, long long value);

    // The document as text, and replaced from text (for Decode/Encode and tests).
    std::wstring ToText() const;
    void FromText(std::wstring_view text);

protected:
    virtual std::optional<std::wstring> Decode(const std::string& bytes) const;
    virtual std::string Encode(const std::wstring& text) const;

private:
    struct Section {
        std::wstring name;
        std::vector<std::pair<std::wstring, std::wstring>> entries;
    };
    const Section* FindSection(std::wstring_view name) const;

    std::wstring path_;
    std::vector<Section> sections_;
};

// Parses an integer as the readers do; nullopt when `text` is not one.
std::optional<long long> ParseIniInteger(std::wstring_view text);

}  // namespace Mantle
