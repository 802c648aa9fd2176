// The registry functions: keys and typed values in hives kept on disk (HiveFiles.h says where),
// with the Win32 semantics and result codes the system relies on.
//
// - Key and value names are case-insensitive and keep the case they were created with. A value
//   name of null or "" is the key's default value. Value data are kept byte for byte as written
//   (strings as UTF-16LE, as the registry stores them; sizes are in bytes).
// - Handles: the predefined keys (HKEY_LOCAL_MACHINE, ...) are always open; RegOpenKeyExW and
//   RegCreateKeyExW hand out new handles that stay valid until RegCloseKey, from any thread.
//   A handle remembers the access it was opened with: queries need KEY_QUERY_VALUE, enumerating
//   subkeys KEY_ENUMERATE_SUB_KEYS, writing values KEY_SET_VALUE, creating subkeys
//   KEY_CREATE_SUB_KEY, else ERROR_ACCESS_DENIED. A handle whose key was deleted answers
//   ERROR_KEY_DELETED. Null or unknown handles give ERROR_INVALID_HANDLE.
// - Asking for write access (KEY_SET_VALUE, KEY_CREATE_SUB_KEY, DELETE, WRITE_DAC, ...) to a key
//   whose hive file this process may not write gives ERROR_ACCESS_DENIED (KeySecurity.h).
// - KEY_WOW64_32KEY selects the 32-bit view, a separate subtree (KeyPath.h); both view flags at
//   once give ERROR_INVALID_PARAMETER.
// - REG_OPTION_VOLATILE keys live until the next reboot; a persistent key cannot be created below
//   a volatile one (ERROR_CHILD_MUST_BE_VOLATILE).
// - Subkeys enumerate in name order (case-insensitive), values in the order they were first set.
// - Storage failures: ERROR_BUSY (another process held the hive locked for more than 5 s),
//   ERROR_BADDB (the file is not a registry database; it is left as it is),
//   ERROR_REGISTRY_IO_FAILED (I/O error, disk full). Every change is one transaction: it is
//   stored completely or not at all, also when the process dies.
//
// All functions are thread-safe and safe to use from several processes at once; none throws.
#pragma once

#include <chrono>

#include "platform/registry/RegistryTypes.h"

LSTATUS RegOpenKeyExW(HKEY key, const wchar_t* subKey, DWORD options, REGSAM desired, PHKEY result);
LSTATUS RegCreateKeyExW(HKEY key, const wchar_t* subKey, DWORD reserved, wchar_t* keyClass, DWORD options,
                        REGSAM desired, const void* securityAttributes, PHKEY result, DWORD* disposition);
LSTATUS RegCloseKey(HKEY key);

// `data` null with `size` given: the value's size only. A buffer too small: ERROR_MORE_DATA with
// `*size` set to the size needed. A missing value or key: ERROR_FILE_NOT_FOUND.
LSTATUS RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
// `data` null with a non-zero size gives ERROR_NOACCESS.
LSTATUS RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegDeleteValueW(HKEY key, const wchar_t* valueName);

// Deletes a key that has no subkeys (else ERROR_ACCESS_DENIED); `view` chooses the view the name
// is looked up in. An empty name deletes the key `key` itself.
LSTATUS RegDeleteKeyExW(HKEY key, const wchar_t* subKey, REGSAM view, DWORD reserved);
LSTATUS RegDeleteKeyW(HKEY key, const wchar_t* subKey);
// Deletes `subKey` with everything below it; with a null `subKey`, the subkeys and values of
// `key` (the key itself stays).
LSTATUS RegDeleteTreeW(HKEY key, const wchar_t* subKey);
// The shell's recursive delete: as RegDeleteTreeW, an empty `subKey` meaning the key's contents.
LSTATUS SHDeleteKeyW(HKEY key, const wchar_t* subKey);

// `*nameChars` in: the buffer's capacity in characters; out: the name's length without the NUL.
// ERROR_MORE_DATA when the name does not fit, ERROR_NO_MORE_ITEMS past the last subkey.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars, DWORD* reserved, wchar_t* keyClass,
                      DWORD* classChars, FILETIME* lastWrite);
LSTATUS RegEnumValueW(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size);
// Any out-parameter may be null. Lengths in characters without the NUL, data sizes in bytes.
LSTATUS RegQueryInfoKeyW(HKEY key, wchar_t* keyClass, DWORD* classChars, DWORD* reserved, DWORD* subKeys,
                         DWORD* maxSubKeyChars, DWORD* maxClassChars, DWORD* values, DWORD* maxValueNameChars,
                         DWORD* maxValueBytes, DWORD* securityDescriptorBytes, FILETIME* lastWrite);
// Makes everything written so far durable on disk.
LSTATUS RegFlushKey(HKEY key);

// The key's security (KeySecurity.h). Get needs READ_CONTROL, Set needs WRITE_DAC and ownership of
// the hive file. ERROR_INSUFFICIENT_BUFFER with `*size` set when the buffer is too small.
LSTATUS RegGetKeySecurity(HKEY key, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, DWORD* size);
LSTATUS RegSetKeySecurity(HKEY key, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor);

// Signals `event` (an event of platform/window/MessageQueue.h) once, when a change that `filter`
// names (REG_NOTIFY_CHANGE_*) is made to the key, or below it with `watchSubtree`, by any process;
// also when the key is deleted and when the handle is closed (ChangeNotification.h). Asynchronous:
// returns at once; else waits for the change (the event is not used). Needs KEY_NOTIFY. A filter
// with no or unknown bits, or an asynchronous call without an event: ERROR_INVALID_PARAMETER.
LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, void* event, BOOL asynchronous);

namespace Lodestar::Registry {

// Closes the process's idle database connections (those no open handle uses). Used at shutdown
// and by tests that change LODESTAR_ROOT's contents behind the registry's back.
void CloseIdleHives();

// Many calls as few transactions. While a Batch lives, the calls this thread makes on a hive join
// one open transaction instead of each taking and releasing the hive's locks:
// - changes: each call is still kept whole or undone whole; the transaction is committed by
//   Commit(), by the destructor, before this thread turns to another hive, and by the first call
//   that ends after it has been open for the batch's slice (200 ms unless given; so that other
//   processes' writers, which wait up to 5 s for the hive, never wait long). A change is durable and seen by others
//   once committed; until then a failed commit loses it, and Commit() (or the call during which the commit was made)
//   reports it.
// - reads (a walk over many keys): they share one read transaction, renewed after each slice,
//   and see the hive as of its start (and this batch's own open changes).
//
// Threads: one thread's; batches do not nest (an inner one does nothing). While the batch holds a
// hive, other threads of the process that use that hive wait for it.
class Batch {
public:
    // `slice`: how long a transaction stays open at most (from its first call to the call after).
    explicit Batch(std::chrono::milliseconds slice = std::chrono::milliseconds(200));
    ~Batch();  // commits
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Commits what is open; the first commit of the batch that failed, else ERROR_SUCCESS.
    DWORD Commit();

private:
    void* state_;
};

}  // namespace Lodestar::Registry
