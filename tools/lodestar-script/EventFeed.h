// EventFeed: the events given on lodestar-script's command line, in their order: each --event
// text, and each line of each --events file ("-" is standard input), delivered as soon as the
// line has been read, so that a script fed by a pipe that never closes (tail -f) runs at once.
//
// Lines: a trailing CR is dropped; a line that is not valid UTF-8 is skipped, a line longer than
// kMaxEventBytes is dropped (neither is kept in memory beyond that length), and a line with a NUL
// character is cut at it; each with a message on standard error naming the source and line.
//
// Open runs on the main thread before the script starts and reports a file that cannot be read
// (missing, a folder, no permission) on standard error. Run runs on one feeding thread and
// returns when every source has ended or `stop` is set (it looks at least every 100 ms, however
// quiet its input is). The object owns the descriptors it opened. Nothing throws but bad_alloc.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Lodestar::Tools {

class EventFeed {
public:
    static constexpr std::size_t kMaxEventBytes = 16u << 20;

    EventFeed() = default;
    ~EventFeed();
    EventFeed(const EventFeed&) = delete;
    EventFeed& operator=(const EventFeed&) = delete;

    void AddText(std::wstring text);
    // Opens `path` ("-": standard input) for reading; false, with a message, when it cannot be read.
    bool AddFile(const std::string& path);

    void Run(const std::function<void(std::wstring)>& post, const std::atomic<bool>& stop);

private:
    struct Source {
        bool isFile = false;
        std::wstring text;
        int fd = -1;
        bool owned = false;
        std::string name;
    };

    void Feed(const Source& source, const std::function<void(std::wstring)>& post, const std::atomic<bool>& stop);

    std::vector<Source> sources_;
};

}  // namespace Lodestar::Tools
