/*
 * Reads the machine's facts from small files and symbolic links below the injectable proc, sys and
 * etc roots and turns their text into values. The file readers (ReadFileText, ReadTrimmedLine,
 * ReadLinkText) feed Trim, the number parsers and the two line parsers, and the per-fact readers
 * combine these steps. Several readers fall back to a second source when the first is missing or
 * malformed: the online CPU count, the locale and the time zone name. Calls share no state and
 * reopen their files each time, so every answer reflects the current contents. The time functions
 * use the process's local time zone through localtime_r, not the roots.
 */
#include "platform/wmi/MachineFacts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "platform/text/Utf.h"

namespace Lodestar::Wmi {

// Reads in chunks of at most 4096 bytes until end of file or until limit bytes are held, so a
// longer file is silently cut at limit. A read error after some data has arrived still yields
// nullopt, not the partial text.
std::optional<std::string> ReadFileText(const std::filesystem::path& path, std::size_t limit) {
    // O_CLOEXEC keeps the descriptor out of any child process started meanwhile, and O_NOCTTY
    // stops an opened terminal device from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    bool ok = true;
    while (text.size() < limit) {
        // Never asks for more than the remaining allowance, so text.size() can reach limit but not
        // pass it.
        const std::size_t want = std::min(sizeof buffer, limit - text.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than counted as a failure.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return text;
}

// Strips the six ASCII white space characters from both ends. The result views the caller's
// storage, so it must not outlive that text.
std::string_view Trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::string> ReadTrimmedLine(const std::filesystem::path& path) {
    auto text = ReadFileText(path, 64 * 1024);
    if (!text) return std::nullopt;
    std::string_view view(*text);
    // For a file without a newline, find returns npos and substr keeps the whole view; otherwise
    // only the first line remains.
    view = view.substr(0, view.find('\n'));
    view = Trim(view);
    // A file holding only white space is reported like a missing one.
    if (view.empty()) return std::nullopt;
    return std::string(view);
}

std::optional<std::string> ReadLinkText(const std::filesystem::path& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    // readlink adds no terminator, and a result that fills the whole buffer may be cut short. Such
    // a result is refused, along with errors and empty targets.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// After trimming, only decimal digits are accepted; a sign is rejected.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text) {
    text = Trim(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The bound is checked before multiplying. With value 1844674407370955161, digit 5 passes
        // because (UINT64_MAX-5)/10 equals value, giving exactly UINT64_MAX. Digit 6 lowers the
        // bound by one and is rejected.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::int64_t> ParseSigned(std::string_view text) {
    text = Trim(text);
    // One leading minus is removed before ParseUnsigned trims again, so "- 5" also parses as -5,
    // and a lone "-" fails as empty.
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    const auto magnitude = ParseUnsigned(text);
    // Magnitudes above INT64_MAX are refused, so the negation below cannot overflow.
    if (!magnitude || *magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return negative ? -static_cast<std::int64_t>(*magnitude) : static_cast<std::int64_t>(*magnitude);
}

// Splits at newlines, skips lines without a colon and divides each line at its first colon, so "a:
// b:c" gives a -> "b:c". When a name repeats, emplace keeps the first value.
std::map<std::string, std::string> ParseColonLines(std::string_view text) {
    std::map<std::string, std::string> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = Trim(line.substr(0, colon));
        if (!name.empty()) out.emplace(std::string(name), std::string(Trim(line.substr(colon + 1))));
    }
    return out;
}

// When a name repeats, the later assignment overwrites the earlier one, unlike ParseColonLines.
std::map<std::string, std::string> ParseShellAssignments(std::string_view text) {
    std::map<std::string, std::string> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        // Dropping an "export " prefix makes "export LANG=C" and "LANG=C" read alike.
        if (line.substr(0, 7) == "export ") line = Trim(line.substr(7));
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        const std::string name(Trim(line.substr(0, eq)));
        std::string_view raw = line.substr(eq + 1);
        std::string value;
        // A quoted value ends at its matching quote, and anything after that quote is discarded;
        // an unclosed quote runs to the end of the line. Inside double quotes a backslash makes
        // the next character literal, so "a\"b" gives a"b. Single quotes copy backslashes as they
        // are.
        if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
            const char quote = raw.front();
            std::size_t i = 1;
            for (; i < raw.size() && raw[i] != quote; ++i) {
                if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
                value.push_back(raw[i]);
            }
        } else {
            // Unquoted values are only trimmed; escapes and trailing comments stay part of the
            // value.
            value = std::string(Trim(raw));
        }
        out[name] = value;
    }
    return out;
}

std::map<std::string, std::uint64_t> ReadMemInfo(const SystemRoots& roots) {
    std::map<std::string, std::uint64_t> out;
    const auto text = ReadFileText(roots.proc / "meminfo");
    if (!text) return out;
    for (const auto& [name, value] : ParseColonLines(*text)) {
        std::string_view v(value);
        // "MemTotal:  16318508 kB" arrives here as "16318508 kB" and is stored as 16318508. Values
        // without a unit are parsed as they are, and values that still fail to parse are left out.
        if (v.size() > 3 && v.substr(v.size() - 3) == " kB") v.remove_suffix(3);
        if (const auto n = ParseUnsigned(v)) out.emplace(name, *n);
    }
    return out;
}

std::vector<std::map<std::string, std::string>> ReadCpuInfo(const SystemRoots& roots) {
    std::vector<std::map<std::string, std::string>> blocks;
    // cpuinfo repeats its fields once per CPU, so this read is allowed 4 MiB instead of the 1 MiB
    // default.
    const auto text = ReadFileText(roots.proc / "cpuinfo", 4 << 20);
    if (!text) return blocks;
    std::string_view rest(*text);
    while (!rest.empty()) {
        // Blocks are separated by a blank line. Only blocks with a processor field are kept, so
        // each map stands for one logical CPU.
        std::size_t end = rest.find("\n\n");
        const std::string_view block = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        auto fields = ParseColonLines(block);
        if (fields.count("processor")) blocks.push_back(std::move(fields));
    }
    return blocks;
}

// Sums the comma-separated items: "0-3,6" counts 4 + 1 = 5. A reversed range such as "3-1", an
// empty or non-numeric item, or a total above UINT32_MAX makes the whole list malformed.
std::optional<std::uint32_t> CountCpuList(std::string_view list) {
    list = Trim(list);
    if (list.empty()) return std::nullopt;
    std::uint64_t count = 0;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        const std::size_t dash = item.find('-');
        const auto first = ParseUnsigned(item.substr(0, dash));
        if (!first) return std::nullopt;
        std::uint64_t last = *first;
        if (dash != std::string_view::npos) {
            const auto to = ParseUnsigned(item.substr(dash + 1));
            if (!to || *to < *first) return std::nullopt;
            last = *to;
        }
        count += last - *first + 1;
        if (count > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(count);
}

std::optional<std::uint32_t> OnlineCpuCount(const SystemRoots& roots) {
    // Falls back to counting cpuinfo blocks both when the online file is absent and when its list
    // is malformed.
    if (const auto online = ReadTrimmedLine(roots.sys / "devices/system/cpu/online")) {
        if (const auto n = CountCpuList(*online)) return n;
    }
    const auto blocks = ReadCpuInfo(roots);
    if (blocks.empty()) return std::nullopt;
    return static_cast<std::uint32_t>(blocks.size());
}

std::optional<std::uint32_t> PackageCount(const SystemRoots& roots) {
    const auto blocks = ReadCpuInfo(roots);
    if (blocks.empty()) return std::nullopt;
    std::set<std::string> packages;
    for (const auto& b : blocks)
        if (const auto it = b.find("physical id"); it != b.end()) packages.insert(it->second);
    // Package ids are compared as strings, and blocks without a physical id add nothing. When no
    // block has one, the machine counts as a single package.
    return packages.empty() ? 1u : static_cast<std::uint32_t>(packages.size());
}

std::optional<std::string> HostName(const SystemRoots& roots) {
    return ReadTrimmedLine(roots.proc / "sys/kernel/hostname");
}

std::optional<std::time_t> BootTime(const SystemRoots& roots) {
    const auto text = ReadFileText(roots.proc / "stat");
    if (!text) return std::nullopt;
    // The leading newline makes btime match only at the start of a line; start skips the seven
    // characters of "\nbtime ". When no newline follows the value, npos minus start is huge and
    // substr simply takes the rest.
    const std::size_t at = text->find("\nbtime ");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t start = at + 7;
    const auto value = ParseUnsigned(std::string_view(*text).substr(start, text->find('\n', start) - start));
    if (!value) return std::nullopt;
    return static_cast<std::time_t>(*value);
}

std::optional<std::string> DmiField(const SystemRoots& roots, std::string_view name) {
    return ReadTrimmedLine(roots.sys / "class/dmi/id" / std::string(name));
}

std::map<std::string, std::string> OsRelease(const SystemRoots& roots) {
    const auto text = ReadFileText(roots.etc / "os-release", 64 * 1024);
    if (!text) return {};
    return ParseShellAssignments(*text);
}

std::optional<std::string> SystemLocale(const SystemRoots& roots) {
    // /etc/default/locale is tried first; a file without a non-empty LANG hands over to
    // locale.conf.
    for (const char* file : {"default/locale", "locale.conf"}) {
        const auto text = ReadFileText(roots.etc / file, 64 * 1024);
        if (!text) continue;
        const auto values = ParseShellAssignments(*text);
        if (const auto it = values.find("LANG"); it != values.end() && !it->second.empty()) return it->second;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> LocaleLanguageId(std::string_view locale) {
    static constexpr struct {
        const char* name;
        std::uint32_t id;
    } kLocales[] = {
        {"ar_SA", 0x0401}, {"cs_CZ", 0x0405}, {"da_DK", 0x0406}, {"de_AT", 0x0C07}, {"de_CH", 0x0807},
        {"de_DE", 0x0407}, {"el_GR", 0x0408}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_GB", 0x0809},
        {"en_IN", 0x4009}, {"en_US", 0x0409}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"fi_FI", 0x040B},
        {"fr_CA", 0x0C0C}, {"fr_FR", 0x040C}, {"he_IL", 0x040D}, {"hi_IN", 0x0439}, {"hu_HU", 0x040E},
        {"id_ID", 0x0421}, {"it_IT", 0x0410}, {"ja_JP", 0x0411}, {"ko_KR", 0x0412}, {"nb_NO", 0x0414},
        {"nl_NL", 0x0413}, {"pl_PL", 0x0415}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"ro_RO", 0x0418},
        {"ru_RU", 0x0419}, {"sv_SE", 0x041D}, {"th_TH", 0x041E}, {"tr_TR", 0x041F}, {"uk_UA", 0x0422},
        {"vi_VN", 0x042A}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404},
    };
    // Cuts at the first '.' or '@', so "en_GB.UTF-8" and "sr_RS@latin" are looked up as "en_GB"
    // and "sr_RS". The comparison is exact and case-sensitive, and an unlisted name falls through
    // to nullopt.
    const std::string_view name = locale.substr(0, locale.find_first_of(".@"));
    for (const auto& l : kLocales)
        if (name == l.name) return l.id;
    return std::nullopt;
}

std::optional<std::string> TimeZoneName(const SystemRoots& roots) {
    // A non-empty first line in /etc/timezone wins; only otherwise is the localtime link
    // consulted.
    if (auto name = ReadTrimmedLine(roots.etc / "timezone")) return name;
    const auto target = ReadLinkText(roots.etc / "localtime");
    if (!target) return std::nullopt;
    const std::size_t at = target->find("zoneinfo/");
    // 9 is the length of "zoneinfo/", so "/usr/share/zoneinfo/Europe/Berlin" yields
    // "Europe/Berlin". Relative targets work too, since the marker is searched anywhere. A target
    // that ends right after the marker is refused.
    if (at == std::string::npos || at + 9 >= target->size()) return std::nullopt;
    return target->substr(at + 9);
}

// tm_gmtoff counts seconds east of UTC and is cut to whole minutes, so 19800 s gives 330. When
// conversion fails, the defaults come back: offset 0, no daylight and an empty abbreviation.
LocalOffset LocalOffsetAt(std::time_t when) {
    std::tm tm{};
    LocalOffset out;
    if (::localtime_r(&when, &tm) == nullptr) return out;
    out.minutes = tm.tm_gmtoff / 60;
    // A negative tm_isdst, meaning unknown, counts as no daylight.
    out.daylight = tm.tm_isdst > 0;
    if (tm.tm_zone) out.abbreviation = tm.tm_zone;
    return out;
}

std::wstring CimDateTime(std::time_t seconds, long microseconds) {
    std::tm tm{};
    if (::localtime_r(&seconds, &tm) == nullptr) return {};
    // The offset is minutes east, printed with a sign and at least three digits: 60 becomes "+060"
    // and -330 becomes "-330". Microseconds are padded to six digits, so 5 prints as "000005". A
    // failed conversion returns an empty string.
    const long offset = tm.tm_gmtoff / 60;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d.%06ld%c%03ld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, microseconds, offset < 0 ? '-' : '+',
                  offset < 0 ? -offset : offset);
    return Wide(buffer);
}

std::wstring Wide(std::string_view utf8) { return Text::Utf8ToWide(utf8); }

}  // namespace Lodestar::Wmi
