// The one expansion loop behind CommonReplacements and PathHelpers, and the executable-path and
// known-folder values both tables hold.
//
// A placeholder is a match of the ECMAScript expression \$\([^$()]+\); its key is the whole match.
// The text is scanned once, left to right: each match is replaced by lookup(key) unless that is
// empty, in which case the key stays; inserted values are never scanned again. Pure functions;
// any thread; std::bad_alloc is the only exception.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/com/Guid.h"
#include "platform/files/FilePath.h"
#include "support/placeholders/OSInfoProxy.h"
#include "support/placeholders/PlaceholderCounts.h"
#include "support/placeholders/ShlObjAPI.h"

namespace Mantle::Detail {

// found: placeholders matched; replaced: those whose value differs from the key.
PlaceholderCounts ExpandPlaceholders(std::wstring& text,
                                     const std::function<std::wstring(const std::wstring& key)>& lookup);

// Parts of the executable path: 1 = drive, 2 = directory, 4 = name, 8 = extension, concatenated in
// that order.
inline constexpr unsigned kAppDrive = 1, kAppDirectory = 2, kAppName = 4, kAppExtension = 8;
std::wstring SelectPathParts(const Lodestar::Files::PathParts& parts, unsigned mask);
// The executable's path split into parts; all empty when the path cannot be read.
Lodestar::Files::PathParts ReadExecutablePathParts();

// $(OS.Platform): "win32", "x64" or "PlatformUnknown" for platform kinds 0, 1, 2; empty otherwise.
std::wstring PlatformValue(OSInfoProxy& osInfo);

// The folder's path through `shell` (flags 0, no token); empty on any failure.
std::wstring KnownFolderValue(ShlObjAPI& shell, REFGUID folderId);

}  // namespace Mantle::Detail
