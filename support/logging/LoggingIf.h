// CLoggingIf: the interface every diagnostic back end implements (a rotated file, the journal,
// a test's capture).
//
// Owned by the diagnostic logger. Any thread may call every operation at any time after
// Initialize; implementations lock internally. Results are Win32-style codes (0 success); nothing
// throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ETWLogging {

class CLoggingIf {
public:
    virtual ~CLoggingIf() = default;

    // Called once before use. `group` and `host` are absent when the module has none.
    virtual std::uint32_t Initialize(const std::optional<std::wstring>& group, void* module,
                                     const std::optional<std::wstring>& host) = 0;
    // Called before every write; a non-zero result is returned to the caller and nothing is written.
    virtual std::uint32_t Start() = 0;
    virtual void SetEnabled(bool enabled) = 0;
    // Writes one finished message. `file` is the source file name without folders and extension,
    // `function` the qualified function name.
    virtual std::uint32_t Write(std::string_view file, std::string_view function, int line, std::uint32_t level,
                                std::wstring_view text) = 0;
    virtual bool IsEnabled(std::uint32_t level) const = 0;
    // Whether a message at `level` would be written now (callers skip formatting otherwise). A back
    // end that writes whatever passes its filter answers IsEnabled.
    virtual bool WillWrite(std::uint32_t level) const { return IsEnabled(level); }
    // Clamped to 1..6; 0 becomes 1.
    virtual void SetSeverity(std::uint32_t level) = 0;
};

inline std::uint32_t ClampSeverity(std::uint32_t level) { return level < 1 ? 1 : (level > 6 ? 6 : level); }

}  // namespace ETWLogging
