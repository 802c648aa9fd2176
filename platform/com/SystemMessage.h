// The system's message text for a Win32 error code, as FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM)
// gives it on an English system (with its trailing CR LF). Codes the system never meets have no
// text: the result is empty, as when FormatMessageW fails. Pure; any thread.
#pragma once

#include <string>

#include "platform/com/ComTypes.h"

namespace Lodestar::Com {

std::wstring SystemMessage(DWORD code);

}  // namespace Lodestar::Com
