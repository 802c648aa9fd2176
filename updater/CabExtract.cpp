/*
 * Drives libmspack's cabinet decompressor through a table of C callbacks that send every open,
 * read, write and seek to objects the IParserCallback supplies. System keeps the mspack_system
 * table as its first member, so the pointer libmspack hands back can be cast to reach the Context
 * of this extraction. Two fixed names stand for the cabinet and the current entry. Open turns them
 * into OpenCabinet and OpenContentFile, wrapping the content file in the one ContentHandle so that
 * closing it is reported through CloseContentFile. Extract fills the table, checks where the
 * cabinet sits in its set, extracts entries in list order and reports to Finished. CCabReader
 * serves the cabinet bytes from memory.
 */
#include "updater/CabExtract.h"

#include <mspack.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/text/Utf.h"
#include "updater/UpdaterLog.h"

namespace NArchive::NCab {

using NBoot::NXmlUpdater::kUpdaterLevelFailure;
using NBoot::NXmlUpdater::kUpdaterLevelInfo;

namespace NIO {

// Copies no more than the bytes left after position_, so reading at the end returns 0 rather than
// -1. For example, with size 100, position 90 and 20 requested, it copies 10, moves to 100 and
// returns 10. The int cast cannot lose bits because count never exceeds bytes.
int CCabReader::Transfer(void* buffer, int bytes) {
    if (bytes < 0) return -1;
    const std::uint64_t left = size_ - position_;
    const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(bytes), left);
    if (count != 0) std::memcpy(buffer, base_ + position_, static_cast<std::size_t>(count));
    position_ += count;
    return static_cast<int>(count);
}

// The target is measured from the start, the current position or the end; any other origin fails
// without moving.
std::int64_t CCabReader::Seek(std::int64_t distance, int origin) {
    std::int64_t from = 0;
    switch (origin) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        from = static_cast<std::int64_t>(position_);
        break;
    case SEEK_END:
        from = static_cast<std::int64_t>(size_);
        break;
    default:
        return -1;
    }
    // Only a positive distance can overflow, because from is never negative.
    if ((distance > 0 && from > INT64_MAX - distance)) return -1;
    const std::int64_t to = from + distance;
    // The target must lie in [0, size_]. Seeking exactly to the end is allowed; anything outside
    // fails and leaves position_ unchanged. For example, SEEK_END with -10 on size 100 gives 90.
    if (to < 0 || static_cast<std::uint64_t>(to) > size_) return -1;
    position_ = static_cast<std::uint64_t>(to);
    return to;
}

}  // namespace NIO

namespace {

// libmspack opens files by name only; these two names stand for the cabinet being extracted and
// for the content file of the entry being extracted. The context travels with the system object.
constexpr const char* kCabinetName = ":cabinet";
constexpr const char* kContentName = ":content";

// Declared early because ContentHandle holds a reference to Context while Context holds the handle
// by value.
struct Context;

// The handle libmspack holds for the entry being written: it passes reads, writes and seeks to the
// callback's content file and turns libmspack's close into the callback's CloseContentFile.
class ContentHandle : public NIO::IFile {
public:
    explicit ContentHandle(Context& context) : context_(context) {}
    void Close() override;
    int Transfer(void* buffer, int bytes) override { return content_->Transfer(buffer, bytes); }
    std::int64_t Seek(std::int64_t distance, int origin) override { return content_->Seek(distance, origin); }
    // Null while no entry is open; Open relies on this to refuse a second write open.
    NIO::IContentFile* content_ = nullptr;

private:
    Context& context_;
};

// Lives on Extract's stack. path and callback are references to Extract's arguments, and current
// points to the loop's ContentFileInfo only while that entry is being extracted.
struct Context {
    IParserCallback& callback;
    const std::wstring& path;
    const ContentFileInfo* current = nullptr;
    // The handle refers back to this very Context object.
    ContentHandle handle{*this};
    bool closeFailed = false;
};

// Clears content_ after reporting, so a second Close (libmspack's, then Extract's) does nothing. A
// refusal from CloseContentFile is kept in closeFailed for Extract to see.
void ContentHandle::Close() {
    if (content_ == nullptr) return;
    if (!context_.callback.CloseContentFile(*context_.current, *content_)) context_.closeFailed = true;
    content_ = nullptr;
}

// libmspack's view of our I/O: the C callback table first, then the extraction it serves.
struct System {
    // Must stay the first member: ContextOf casts the mspack_system pointer back to System.
    mspack_system table;
    Context* context;
};

Context& ContextOf(mspack_system* self) { return *reinterpret_cast<System*>(self)->context; }
// mspack_file is opaque to libmspack, so the handles are the IFile pointers themselves.
NIO::IFile* FileOf(mspack_file* file) { return reinterpret_cast<NIO::IFile*>(file); }
mspack_file* HandleOf(NIO::IFile* file) { return reinterpret_cast<mspack_file*>(file); }

mspack_file* Open(mspack_system* self, const char* name, int mode) {
    Context& context = ContextOf(self);
    // A null name is treated as empty and matches neither fixed name.
    const std::string_view requested(name != nullptr ? name : "");
    if (mode == MSPACK_SYS_OPEN_READ && requested == kCabinetName) {
        return HandleOf(context.callback.OpenCabinet(context.path));
    }
    // Write opens succeed only while Extract has set a current entry and no content file is open
    // yet.
    if (mode == MSPACK_SYS_OPEN_WRITE && requested == kContentName && context.current != nullptr &&
        context.handle.content_ == nullptr) {
        context.handle.content_ = context.callback.OpenContentFile(*context.current);
        return context.handle.content_ != nullptr ? HandleOf(&context.handle) : nullptr;
    }
    return nullptr;
}

void Close(mspack_file* file) {
    // Dispatches virtually: CCabReader deletes itself, and ContentHandle reports to the callback.
    if (file != nullptr) FileOf(file)->Close();
}

int Read(mspack_file* file, void* buffer, int bytes) { return FileOf(file)->Transfer(buffer, bytes); }
// Read and Write share Transfer, because each IFile object is either a reader or a writer.
int Write(mspack_file* file, void* buffer, int bytes) { return FileOf(file)->Transfer(buffer, bytes); }

int Seek(mspack_file* file, off_t offset, int mode) {
    // Any mode other than start or current is treated as end. libmspack expects 0 or -1 here, not
    // the new position.
    const int origin = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    return FileOf(file)->Seek(offset, origin) < 0 ? -1 : 0;
}

// A zero-distance seek from the current position yields the position; -1 passes through on
// failure.
off_t Tell(mspack_file* file) { return static_cast<off_t>(FileOf(file)->Seek(0, SEEK_CUR)); }

void Message(mspack_file*, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 511 characters.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    UPD_LOG(kUpdaterLevelInfo, L"Cabinet: %s", Lodestar::Text::Utf8ToWide(text));
}

void* Alloc(mspack_system*, std::size_t bytes) { return std::malloc(bytes); }
void Free(void* memory) { std::free(memory); }
// libmspack passes the source first; memmove also copes with overlapping ranges.
void Copy(void* from, void* to, std::size_t bytes) { std::memmove(to, from, bytes); }

}  // namespace

bool Extract(const std::wstring& cabinetPath, IParserCallback& callback) {
    Context context{callback, cabinetPath};
    // Value-initialised, so any slot not filled below is null.
    System system{};
    system.table.open = &Open;
    system.table.close = &Close;
    system.table.read = &Read;
    system.table.write = &Write;
    system.table.seek = &Seek;
    system.table.tell = &Tell;
    system.table.message = &Message;
    system.table.alloc = &Alloc;
    system.table.free = &Free;
    system.table.copy = &Copy;
    system.context = &context;

    mscab_decompressor* decompressor = mspack_create_cab_decompressor(&system.table);
    if (decompressor == nullptr) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to create the cabinet decompressor");
        // Finished is told even when no decompressor exists, reported as an out-of-memory error.
        callback.Finished(false, MSPACK_ERR_NOMEMORY);
        return false;
    }
    bool result = false;
    int error = MSPACK_ERR_OK;
    // Goes through Open with kCabinetName and so reaches OpenCabinet.
    mscabd_cabinet* cabinet = decompressor->open(decompressor, kCabinetName);
    if (cabinet == nullptr) {
        error = decompressor->last_error(decompressor);
        UPD_LOG(kUpdaterLevelFailure, L"Unable to read the cabinet %s (%d)", cabinetPath, error);
    } else {
        CabinetInfo info;
        info.setId = cabinet->set_id;
        info.setIndex = cabinet->set_index;
        info.continuesPrevious = (cabinet->flags & MSCAB_HDR_PREVCAB) != 0;
        info.continuesInNext = (cabinet->flags & MSCAB_HDR_NEXTCAB) != 0;
        // For example, a cabinet with setIndex 1 is refused with MSPACK_ERR_DATAFORMAT, and
        // CabinetInfo is never asked.
        if (info.setIndex != 0 || info.continuesPrevious) {
            UPD_LOG(kUpdaterLevelFailure, L"Cabinet %s is not the first of its set (%d)", cabinetPath, info.setIndex);
            error = MSPACK_ERR_DATAFORMAT;
        } else if (!callback.CabinetInfo(info)) {
            error = MSPACK_ERR_DATAFORMAT;
        } else {
            // Set before the loop so that a cabinet with no files counts as success.
            result = true;
            for (const mscabd_file* file = cabinet->files; file != nullptr; file = file->next) {
                ContentFileInfo entry;
                // A null filename becomes empty, which CCabParser's name check refuses.
                entry.name = file->filename != nullptr ? file->filename : "";
                entry.utf8Name = (file->attribs & MSCAB_ATTRIB_UTF_NAME) != 0;
                entry.size = file->length;
                entry.attributes = file->attribs;
                // entry is local to this iteration, so current is cleared again before the entry
                // goes out of scope.
                context.current = &entry;
                // Reset per entry so that an earlier close failure cannot fail this one.
                context.closeFailed = false;
                error = decompressor->extract(decompressor, const_cast<mscabd_file*>(file), kContentName);
                context.handle.Close();  // in case libmspack did not
                context.current = nullptr;
                if (error != MSPACK_ERR_OK || context.closeFailed) {
                    // A refused close after a clean extract is reported as a write error.
                    if (error == MSPACK_ERR_OK) error = MSPACK_ERR_WRITE;
                    UPD_LOG(kUpdaterLevelFailure, L"Unable to extract %s from the cabinet (%d)",
                            Lodestar::Text::Utf8ToWide(entry.name), error);
                    result = false;
                    break;
                }
            }
        }
        // The cabinet is closed before its decompressor is destroyed, on the path where both
        // exist.
        decompressor->close(decompressor, cabinet);
    }
    mspack_destroy_cab_decompressor(decompressor);
    callback.Finished(result, error);
    return result;
}

}  // namespace NArchive::NCab
