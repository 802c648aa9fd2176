// The logging macros every call site uses. They ask the process-wide logger whether a message at the
// level would be written before anything is formatted, and supply file, function and line.
//
//   LS_LOG(level, L"format", args...)                 file and function from the call site
//   LS_LOG_AT(level, "File", "Ns::Class::Method", L"format", args...)  names fixed by the caller
#pragma once

#include "support/logging/DiagnosticLogger.h"
#include "support/logging/LogLevel.h"
#include "support/logging/SourceLocation.h"

#define LS_LOG_AT(level, file, function, format, ...)                                                         \
    do {                                                                                                      \
        ::Zentra::CDiagnosticLogger* ls_logger_ = ::Zentra::CDiagnosticLogger::Get();                         \
        if (ls_logger_->WillWrite(level)) {                                                                   \
            ls_logger_->LogFormat((level), (file), (function), __LINE__, (format)__VA_OPT__(, ) __VA_ARGS__); \
        }                                                                                                     \
    } while (0)

#define LS_LOG(level, format, ...)                                  \
    LS_LOG_AT(level, ::Lodestar::Logging::SourceFileName(__FILE__), \
              ::Lodestar::Logging::QualifiedFunctionName(__PRETTY_FUNCTION__), format __VA_OPT__(, ) __VA_ARGS__)
