/*
 * Reads one value from an INI-style file. The file is read whole only when it is a small regular
 * file, then decoded from UTF-16LE or UTF-8. It is then scanned line by line for the first section
 * and the first key that match case-insensitively. The value is trimmed, unquoted and returned as
 * UTF-8, using the comparison and trimming rules of ProfileNamesEqual and TrimProfileBlanks.
 */
#include "platform/files/PrivateProfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwctype>

#include "platform/text/Utf.h"

namespace Lodestar::Files {
namespace {

// An FF FE mark selects UTF-16LE. Otherwise a UTF-8 mark is dropped and the rest must be valid
// UTF-8, or the caller treats the file as unreadable.
std::optional<std::wstring> Decode(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        return Text::Utf16LeBytesToWide(std::string_view(bytes).substr(2));
    std::string_view utf8 = bytes;
    if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
    return Text::TryUtf8ToWide(utf8);
}

// The whole file, when it is a regular file of at most kMaxProfileBytes (never a device or a pipe,
// which could block or never end).
bool ReadRegularFile(const std::string& path, std::string& bytes) {
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; the fstat check then
    // rejects it as not regular.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kMaxProfileBytes);
    if (ok) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the file shrank meanwhile: what was read counts
            done += static_cast<std::size_t>(n);
        }
        bytes.resize(done);
    }
    ::close(fd);
    return ok;
}

}  // namespace

// Compares code unit by code unit after towlower, so names of different lengths never match.
bool ProfileNamesEqual(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

// CR counts as a blank, so CRLF line ends disappear after the split on LF.
std::wstring_view TrimProfileBlanks(std::wstring_view s) {
    while (!s.empty() && (s.front() == L' ' || s.front() == L'\t' || s.front() == L'\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == L' ' || s.back() == L'\t' || s.back() == L'\r')) s.remove_suffix(1);
    return s;
}

ProfileRead ReadPrivateProfileString(const std::string& posixPath, std::wstring_view section, std::wstring_view key,
                                     std::string& value) {
    try {
        std::string bytes;
        if (!ReadRegularFile(posixPath, bytes)) return ProfileRead::FileUnreadable;
        const auto text = Decode(bytes);
        if (!text) return ProfileRead::FileUnreadable;

        enum { Before, Inside, After } state = Before;
        std::wstring_view rest = *text;
        while (!rest.empty() && state != After) {
            // A last line without an LF is still read: end is npos, so rest becomes empty after
            // it.
            const std::size_t end = rest.find(L'\n');
            const std::wstring_view line = TrimProfileBlanks(rest.substr(0, end));
            rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
            if (line.empty() || line.front() == L';') continue;
            if (line.front() == L'[') {
                // Any later section header ends the search, so a key that appears only in a second
                // section of the same name gives NotFound.
                if (state == Inside) {
                    state = After;  // the first section of that name is the one that counts
                    continue;
                }
                const std::size_t close = line.find(L']');
                // In "[Main]" the ']' is at index 5, so the name is the 4 characters "Main";
                // without a ']', the name runs to the end of the line.
                const std::wstring_view name =
                    TrimProfileBlanks(line.substr(1, close == std::wstring_view::npos ? close : close - 1));
                if (ProfileNamesEqual(name, section)) state = Inside;
                continue;
            }
            if (state != Inside) continue;
            const std::size_t equals = line.find(L'=');
            if (equals == std::wstring_view::npos || !ProfileNamesEqual(TrimProfileBlanks(line.substr(0, equals)), key))
                continue;
            std::wstring_view found = TrimProfileBlanks(line.substr(equals + 1));
            // One pair of matching quotes of either kind is removed, so 'a b' gives a b. A lone
            // quote or a mismatched pair stays.
            if (found.size() >= 2 && (found.front() == L'"' || found.front() == L'\'') && found.back() == found.front())
                found = found.substr(1, found.size() - 2);
            value = Text::WideToUtf8(found);
            return ProfileRead::Found;
        }
        return ProfileRead::NotFound;
    } catch (...) {
        return ProfileRead::FileUnreadable;
    }
}

}  // namespace Lodestar::Files
