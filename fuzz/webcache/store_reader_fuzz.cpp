// "config.skvs" files come from disk, where anything may have changed them. The first byte picks the
// path: even, the rest is a serialised store read directly; odd, the rest is encrypted first and
// read as a file's contents would be (decrypted, then parsed). Reading must never crash, hang or
// read out of bounds; a store that reads must serialise to a text that reads back to the same
// entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "plugins/webcache/KeyValueStore.h"
#include "plugins/webcache/StoreCipher.h"

namespace {

void ReadBack(std::string_view plaintext) {
    SKVS::KeyValueStore store;
    try {
        store = SKVS::KeyValueStore::Deserialize(plaintext);
    } catch (const std::exception&) {
        return;  // refused with a reason: fine
    }
    const SKVS::KeyValueStore again = SKVS::KeyValueStore::Deserialize(store.Serialize());
    if (again.Entries() != store.Entries()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        ReadBack(input);
        return 0;
    }
    static SKVS::StoreCipher cipher;
    const auto ciphertext = cipher.Encrypt(input);
    if (!ciphertext) return 0;
    const auto plaintext = cipher.Decrypt(*ciphertext);
    if (!plaintext || *plaintext != input) std::abort();
    ReadBack(*plaintext);
    return 0;
}
