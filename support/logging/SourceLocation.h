// Source names for diagnostics: the file name without folders and extension ("DispWrapper" from
// ".../script/DispWrapper.cpp") and the qualified function name taken from __PRETTY_FUNCTION__
// ("Zentra::Script::CDispWrapper::Invoke"). Pure; any thread.
#pragma once

#include <string_view>

namespace Lodestar::Logging {

std::string_view SourceFileName(std::string_view path);
std::string_view QualifiedFunctionName(std::string_view prettyFunction);

}  // namespace Lodestar::Logging
