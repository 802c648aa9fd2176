// ModuleException: the one exception type of the host framework binding. Only constructors throw
// it (SharedLibrary, MessageBusShimImpl, MessageBusLib); every other operation reports a
// MODULE_STATUS. It carries a short ANSI text such as "Failed to load library".
#pragma once

#include <exception>
#include <string>

namespace Zentra {

class ModuleException : public std::exception {
public:
    explicit ModuleException(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

}  // namespace Zentra
