// Reading and writing a key/value store as an encrypted file ("config.skvs"): the serialised store
// (KeyValueStore.h) encrypted as one message with the store cipher (StoreCipher.h), raw ciphertext
// with no header.
//
// Threads: one at a time per cipher. Failure: std::runtime_error with the texts below (and those of
// KeyValueStore::Deserialize); a file that does not decrypt is not a failure: it reads as an empty
// store, so the next save writes a new file.
#pragma once

#include <string>

#include "plugins/webcache/KeyValueStore.h"
#include "plugins/webcache/StoreCipher.h"

namespace SKVS {

// Largest file read, and written.
inline constexpr std::size_t kMaxFileSize = 0x200000;

// A missing file (or missing folder) reads as an empty store. A file above kMaxFileSize throws
// "Input is too big"; one that cannot be opened or read throws "Unable to read Web object config
// file - " and the reason.
KeyValueStore LoadStoreFile(const std::string& posixPath, StoreCipher& cipher);

// Replaces the file (temporary file, flush, rename: a reader finds the old file or the new one,
// never half of one). Any failure, a store too big to be read back included, throws "Failed to write
// encrypted data to stream" and leaves the old file in place.
void SaveStoreFile(const std::string& posixPath, StoreCipher& cipher, const KeyValueStore& store);

}  // namespace SKVS
