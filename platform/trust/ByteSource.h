// ByteSource: random-access reads from the bytes of a file under verification, either a file read
// through its descriptor (FileSource) or bytes already in memory (SpanSource).
//
// Signed files are hostile input: every read names its offset and size and fails, rather than
// reading short or outside, when any byte of it lies past the end. A FileSource fixes the size
// when it opens the file; a file that shrinks afterwards makes later reads fail, it never faults
// the process (the reason it reads instead of mapping the file).
//
// A source is used by one thread at a time. Failures are false (reads) or an errno value (Open);
// nothing throws except std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace Lodestar::Trust {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads exactly `size` bytes at `offset` into `out`; false when they are not all there.
    virtual bool Read(std::uint64_t offset, void* out, std::size_t size) const = 0;
};

// Bytes in memory, owned by the caller and outliving the source.
class SpanSource final : public ByteSource {
public:
    explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    bool Read(std::uint64_t offset, void* out, std::size_t size) const override;

private:
    std::span<const std::uint8_t> bytes_;
};

// A regular file, open for reading until the source is destroyed.
class FileSource final : public ByteSource {
public:
    // nullptr with `error` set (an errno value; EINVAL for something that is not a regular file).
    static std::unique_ptr<FileSource> Open(const std::string& posixPath, int& error);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t Size() const override { return size_; }
    bool Read(std::uint64_t offset, void* out, std::size_t size) const override;

private:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
};

}  // namespace Lodestar::Trust
