/*
 * Computes one digest over a list of file ranges in order: it fetches the named digest, then
 * checks each range against the file size and feeds it through a reused buffer of at most 1 MiB,
 * then finalises.
 */
#include "platform/trust/ImageHash.h"

#include <algorithm>
#include <string>

#include "platform/trust/OpenSslHandles.h"

namespace Lodestar::Trust {

bool ImageHash(const ByteSource& file, const std::vector<ByteRange>& ranges, std::string_view digestName,
               std::vector<std::uint8_t>& digest) {
    using namespace Lodestar::OpenSsl;
    constexpr std::size_t kPiece = 1u << 20;
    EvpMd md(EVP_MD_fetch(nullptr, std::string(digestName).c_str(), nullptr));
    EvpMdCtx context(EVP_MD_CTX_new());
    if (!md || !context || EVP_DigestInit_ex2(context.get(), md.get(), nullptr) != 1) return false;
    std::vector<std::uint8_t> piece;
    for (const auto& range : ranges) {
        // A range that does not lie wholly inside the file fails the whole hash; the subtraction
        // form cannot overflow.
        if (range.offset > file.Size() || range.size > file.Size() - range.offset) return false;
        // The buffer only grows to the largest range seen, capped at 1 MiB: ranges of 12 and 300
        // bytes allocate 300 bytes, not 1 MiB.
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(range.size, kPiece));
        if (piece.size() < wanted) piece.resize(wanted);
        for (std::uint64_t done = 0; done < range.size;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(range.size - done, piece.size()));
            if (!file.Read(range.offset + done, piece.data(), n) ||
                EVP_DigestUpdate(context.get(), piece.data(), n) != 1) {
                return false;
            }
            done += n;
        }
    }
    unsigned int size = 0;
    // Sized to the maximum first, then shrunk to what Final wrote, for example 32 bytes for
    // SHA256.
    digest.resize(EVP_MAX_MD_SIZE);
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) return false;
    digest.resize(size);
    return true;
}

}  // namespace Lodestar::Trust
