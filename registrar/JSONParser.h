// JSONParser: the registrar's JSON document (the app registry): parsed from a file, written back
// compactly, and the few operations the app registry needs.
//
// Parsing detects the file's encoding (UTF-8 with or without byte-order mark, UTF-16, UTF-32) and
// refuses invalid text and documents whose arrays and objects nest deeper than kMaxDepth (the
// parse does not recurse, so no document can exhaust the stack). Writing produces UTF-8 without byte-order mark and
// without white space; strings use the usual escapes (\" \\ \b \f \n \r \t, other control characters as \u00XX with
// upper-case hexadecimal) and non-ASCII characters as UTF-8. Texts are wide strings here.
//
// One object per thread. Failures are false; nothing throws.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "registrar/FileIO.h"

namespace Zentra::Registrar {

class JSONParser {
public:
    static constexpr int kMaxDepth = 64;

    JSONParser();
    virtual ~JSONParser();

    virtual bool ParseFile(std::FILE* file);
    // The compact UTF-8 text of the document.
    virtual std::string Serialize() const;

    // True when the root is not an object or has no members.
    virtual bool IsEmpty() const;
    // The strings `member` holds in the objects of the root's array `array`; false unless `array`
    // is an array whose every element is an object with a string member `member`.
    virtual bool ReadArrayStrings(const char* array, const char* member, std::vector<std::wstring>& out) const;
    // Removes every member of the root (a root that is not an object becomes an empty object).
    virtual void RemoveAllMembers();
    // Appends {member: value} to the root's array `array`, creating the array on first use.
    virtual void AppendToArray(const char* array, const char* member, const std::wstring& value);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Zentra::Registrar
