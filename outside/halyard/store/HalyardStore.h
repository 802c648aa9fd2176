// HalyardStore: the files behind the client services platform stand-in, all in
// "$(FOLDERID_ProgramData)\Veltra\Halyard" (under LODESTAR_ROOT when set):
//
//   events.jsonl    every accepted event document, one UTF-8 line each, in the order accepted
//   clientids.json  {"<application id>": "<client id>", ...}: one GUID per application id, made on
//                   the first request and kept from then on
//   config.json     edited by an administrator: {"policies": {"<application id>": {"<item>": value}},
//                   "cache": {"<application id>": {"<service>": value}}}; a string value is
//                   answered as it is, any other JSON value as its compact JSON text
//
// Events: a document must be valid JSON text (Unicode scalar values only); its line breaks, which
// valid JSON holds only between tokens, become blanks so that each document stays one line. The
// line is appended with one write under a FileLock on "events.jsonl.lock", so processes reporting
// at once neither lose nor interleave lines; a line torn by a writer that died mid-write is cut off
// before the next append, and a failed write is undone. The line is in the file (the page cache)
// when the call returns; it is not fsync'ed per event.
// Client ids: read without a lock (the file is only ever replaced whole), created under a FileLock
// on "clientids.json.lock" and written with ReplaceFileContents, so concurrent first requests for
// one application all receive the same id. A client-id file that is not a JSON object, or whose
// entry for the application is not a string, is never overwritten: requests fail until someone
// repairs it. config.json and clientids.json may start with a UTF-8 byte order mark and may nest at
// most 64 levels deep.
//
// Results are HRESULTs: S_OK; E_INVALIDARG for an application id, item or service name that is
// empty or not Unicode text; HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for an event that is not JSON
// text (or not Unicode) and for a file that does not have the shape above; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
// when config.json is absent; HRESULT_FROM_WIN32(ERROR_NOT_FOUND) for an application, item or service it does not name;
// E_OUTOFMEMORY; or the Win32 code of a failing file operation.
//
// Stateless: every call reads the files afresh. Any thread, any process. Nothing throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/com/ComTypes.h"

namespace Lodestar::Halyard {

inline constexpr const char* kEventsFile = "events.jsonl";
inline constexpr const char* kClientIdsFile = "clientids.json";
inline constexpr const char* kConfigFile = "config.json";
inline constexpr const char* kPoliciesSection = "policies";
inline constexpr const char* kCacheSection = "cache";

// The POSIX path of the stand-in's folder (not created here); nullopt when ProgramData is unknown.
std::optional<std::string> StoreFolder();

// The line an event document becomes (without its line end), or ERROR_INVALID_DATA as above.
HRESULT EventLine(std::wstring_view document, std::string& line);
// Appends the document's line to events.jsonl.
HRESULT AppendEvent(std::wstring_view document);

// The client id of `applicationId`, created and stored on the first request.
HRESULT ClientId(std::wstring_view applicationId, std::wstring& clientId);

// The value of `name` for `applicationId` in `section` ("policies" or "cache") of a config text.
HRESULT LookUp(std::string_view configText, const char* section, std::wstring_view applicationId,
               std::wstring_view name, std::wstring& value);
// The same, read from config.json.
HRESULT LookUpConfig(const char* section, std::wstring_view applicationId, std::wstring_view name, std::wstring& value);

}  // namespace Lodestar::Halyard
