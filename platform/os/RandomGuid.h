// CoCreateGuid: a fresh random GUID (version 4, RFC 4122 variant) from the kernel's cryptographic
// random source (getrandom(2)).
//
// Any thread. Returns S_OK, E_POINTER for a null output, or E_FAIL when the random source fails
// (the output is then left untouched).
#pragma once

#include "platform/com/Guid.h"

HRESULT CoCreateGuid(GUID* guid);
