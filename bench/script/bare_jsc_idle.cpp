// The bare bound of the engine's idle memory: a process holding one JavaScriptCore context that
// has run a script of the size the idle engine runs, then sleeping for the given seconds so its
// resident memory can be read (bench/tools/script_rss_bench.sh).
#include <JavaScriptCore/JavaScript.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
    JSStringRef script = JSStringCreateWithUTF8CString(
        "var ticks = 0;\n"
        "function tl_engine_start() { ticks++; }\n"
        "function tl_engine_queuehandler(e) {}\n"
        "tl_engine_start();");
    JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr);
    JSStringRelease(script);
    for (int i = 0; i < seconds * 10; ++i) usleep(100000);
    JSGlobalContextRelease(ctx);
    return 0;
}
