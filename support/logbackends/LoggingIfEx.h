// CLoggingIf_ex: the back-end interface with an application name and a configuration listener
// (the ETW back end implements it).
//
// Owned by the diagnostic logger; same threading and results as CLoggingIf.
#pragma once

#include <memory>

#include "support/logbackends/EtwConfigurationListener.h"
#include "support/logging/LoggingIf.h"

namespace ETWLogging {

class CLoggingIf_ex : public CLoggingIf {
public:
    using CLoggingIf::Initialize;
    using CLoggingIf::Write;
    // `listener` null: the back end makes its own.
    virtual std::uint32_t Initialize(const std::optional<std::wstring>& application,
                                     const std::optional<std::wstring>& group, void* module,
                                     const std::optional<std::wstring>& host,
                                     std::shared_ptr<LoggingConfigListenerIf> listener) = 0;
    virtual std::uint32_t Write(std::uint32_t level, std::string_view file, std::string_view function, int line,
                                std::wstring_view text) = 0;
};

}  // namespace ETWLogging
