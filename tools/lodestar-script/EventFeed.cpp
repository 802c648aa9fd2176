/*
 * Keeps the command line's event sources in order, texts and readable descriptors, and in Run
 * hands each event to a post callback: a text whole, a file line by line as its bytes arrive. Run
 * walks sources_ and calls Feed for each file. Feed polls the descriptor in 100 ms slices so the
 * shared stop flag is seen on quiet input, splits what it reads at newlines and cleans each line
 * before posting it. Descriptors that AddFile opened are closed by the destructor.
 */
#include "tools/lodestar-script/EventFeed.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/text/Utf.h"

namespace Lodestar::Tools {
namespace {

// Upper bound on how long a quiet descriptor can keep Feed from noticing stop.
constexpr int kPollMs = 100;

void Warn(const std::string& name, std::size_t line, const char* what) {
    std::fprintf(stderr, "lodestar-script: %s:%zu %s\n", name.c_str(), line, what);
}

}  // namespace

EventFeed::~EventFeed() {
    for (const auto& source : sources_)
        if (source.owned) ::close(source.fd);
}

void EventFeed::AddText(std::wstring text) {
    Source source;
    source.text = std::move(text);
    sources_.push_back(std::move(source));
}

bool EventFeed::AddFile(const std::string& path) {
    Source source;
    source.isFile = true;
    if (path == "-") {
        source.fd = STDIN_FILENO;
        source.name = "standard input";
        sources_.push_back(std::move(source));
        return true;
    }
    // Not blocking in open: a named pipe without a writer yet must not hold up the start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        std::fprintf(stderr, "lodestar-script: cannot read events file '%s': %s\n", path.c_str(),
                     std::generic_category().message(errno).c_str());
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "lodestar-script: cannot read events file '%s': %s\n", path.c_str(),
                     S_ISDIR(st.st_mode) ? "it is a folder" : std::generic_category().message(errno).c_str());
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    source.fd = fd;
    source.owned = true;
    source.name = path;
    sources_.push_back(std::move(source));
    return true;
}

void EventFeed::Run(const std::function<void(std::wstring)>& post, const std::atomic<bool>& stop) {
    for (const auto& source : sources_) {
        if (stop.load()) return;
        if (source.isFile) {
            Feed(source, post, stop);
        } else {
            post(source.text);
        }
    }
}

void EventFeed::Feed(const Source& source, const std::function<void(std::wstring)>& post,
                     const std::atomic<bool>& stop) {
    std::string line;
    bool dropping = false;  // the current line outgrew kMaxEventBytes; its rest is skipped
    std::size_t number = 1;
    // Ends the current line: posts it cleaned, or warns for a dropped, cut or non-UTF-8 line, then
    // resets the state and counts the line. For example "ok\r" is posted as "ok".
    auto finishLine = [&] {
        if (dropping) {
            Warn(source.name, number, "is longer than 16 MB; event dropped");
        } else {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (const std::size_t nul = line.find('\0'); nul != std::string::npos) {
                Warn(source.name, number, "contains a NUL character; the event is cut there");
                line.resize(nul);
            }
            if (auto text = Text::TryUtf8ToWide(line)) {
                post(std::move(*text));
            } else {
                Warn(source.name, number, "is not valid UTF-8 text; event skipped");
            }
        }
        line.clear();
        dropping = false;
        ++number;
    };
    auto append = [&](const char* data, std::size_t size) {
        if (dropping) return;
        // Example: with 16 MB less 10 bytes held, a 20-byte piece trips the limit; the swap frees
        // the buffer, and later pieces are ignored until finishLine sees the newline.
        if (line.size() + size > kMaxEventBytes) {
            dropping = true;
            std::string().swap(line);
            return;
        }
        line.append(data, size);
    };

    std::vector<char> chunk(1 << 16);
    char* const buffer = chunk.data();
    while (!stop.load()) {
        pollfd ready{source.fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kPollMs);
        // A poll time-out or a signal loops back so stop is checked again.
        if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
        // Any other poll failure, like a read error below, ends this source without posting the
        // part of a line already read; Run goes on to the next source.
        if (polled < 0) break;
        const ssize_t n = ::read(source.fd, buffer, chunk.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            std::fprintf(stderr, "lodestar-script: cannot read %s: %s\n", source.name.c_str(),
                         std::generic_category().message(errno).c_str());
            break;
        }
        if (n == 0) {  // the end: a last line without a line break still counts
            if (!line.empty() || dropping) finishLine();
            return;
        }
        const char* p = buffer;
        const char* end = buffer + n;
        while (p < end) {
            // A read such as "ab\ncd" posts "ab" here and leaves "cd" in line until a later read
            // or the end.
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (newline == nullptr) {
                append(p, static_cast<std::size_t>(end - p));
                break;
            }
            append(p, static_cast<std::size_t>(newline - p));
            finishLine();
            // Stop is also checked between lines, so a chunk holding many lines does not delay it.
            if (stop.load()) return;
            p = newline + 1;
        }
    }
}

}  // namespace Lodestar::Tools
