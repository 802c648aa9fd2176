// Registry change notification: the watchers behind RegNotifyChangeKeyValue.
//
// Every change to a hive appends to that hive's change log in the same transaction
// (HiveDatabase.h), whichever process makes it. A watch remembers the log position at which it was
// registered; one watcher thread per process reads the logs of the hives being watched when they
// change and signals the event (platform/window/MessageQueue.h) of every watch an entry matches:
//
// - an entry at the watched key itself, or below it for a watch of the subtree, whose kind is in
//   the watch's filter (REG_NOTIFY_CHANGE_NAME: a subkey added or deleted, LAST_SET: a value set or
//   deleted, SECURITY: the key's security set; ATTRIBUTES is never logged);
// - the watched key deleted, or one of its ancestors deleted with everything below it, whatever the
//   filter;
// - entries the watch can no longer read (trimmed from the log while it waited, a volatile log
//   emptied at a new boot): signalled, since something may have changed.
//
// A watch fires once and is then gone (as on Windows: ask again after each notification). Closing
// the handle a watch was registered on signals its events and drops them.
//
// The thread wakes at once for changes made by this process (HiveDatabase::Commit calls
// WakeWatchers) and through inotify on the hives' folders for changes made by other processes (a
// commit writes the hive's write-ahead log, and the logs are read again a few times in the
// following two seconds, since the commit may become visible a moment after the write); where a
// folder cannot be watched it polls once a second. It runs only while watches exist: the last RegCloseKey of a watched
// handle, and CloseIdleHives, stop and join it; a watch that fired leaves the thread idle until then.
//
// Threads: every function may be called from any thread, except that StopWatcherIfIdle must not be
// called while holding a hive's mutex. Nothing throws but bad_alloc.
#pragma once

#include <string>

#include "platform/registry/HiveDatabase.h"
#include "platform/registry/HiveFiles.h"
#include "platform/registry/RegistryTypes.h"

namespace Lodestar::Registry {

struct WatchRequest {
    HKEY handle = nullptr;  // the handle the watch belongs to (dropped with it)
    HiveFiles files;        // the hive
    std::string path;       // folded storage path of the watched key
    bool subtree = false;   // also changes below the key
    DWORD filter = 0;       // REG_NOTIFY_CHANGE_* bits
    void* event = nullptr;  // signalled with SetEvent
    ChangeMark since;       // the log position at registration
};

// Adds a watch and starts the watcher thread when needed. ERROR_OUTOFMEMORY or
// ERROR_REGISTRY_IO_FAILED (no thread or wake-up descriptor could be made).
DWORD AddWatch(WatchRequest request);
// Signals and drops every watch registered on `handle`.
void DropWatches(HKEY handle);
// Stops and joins the watcher thread when no watch is left.
void StopWatcherIfIdle();
// True once this process has added a watch (DropWatches and StopWatcherIfIdle have work to do).
bool WatcherStarted();
// Tells this process's watcher that a change was committed (cheap when nothing is watched).
void WakeWatchers();

}  // namespace Lodestar::Registry
