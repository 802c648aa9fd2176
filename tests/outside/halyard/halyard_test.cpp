// The client services platform stand-in: registration by halyard-register, the slots of its two
// classes, its files, and several real processes reporting at once through the engine.
#include <rapidjson/document.h>

#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "plugins/halyard/HalyardInterfaces.h"
#include "tests/outside/halyard/HalyardFixture.h"
#include "tests/platform/registry/RegistryFixture.h"

using namespace Lodestar::Halyard;
using Lodestar::Com::BStr;
using Lodestar::Com::ComPtr;
using Lodestar::Testing::ReadWholeFile;
using Lodestar::Testing::RunProgram;

namespace {

// These are Win32 error codes wrapped as HRESULTs, to compare with what the lookups return.
const HRESULT kInvalidData = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

class HalyardStandInTest : public Lodestar::Testing::HalyardTest {
protected:
    // The default value (and "ThreadingModel") of the class's InprocServer32 key; empty when absent.
    std::pair<std::wstring, std::wstring> Registration(const CLSID& clsid) {
        Lodestar::Testing::Key key;
        const std::wstring path = L"CLSID\\" + Lodestar::Com::FormatGuid(clsid) + L"\\InprocServer32";
        // If the key cannot be opened, the class is not registered, and both strings are returned
        // empty.
        if (Lodestar::Testing::Open(HKEY_CLASSES_ROOT, path.c_str(), key) != ERROR_SUCCESS) return {};
        auto text = [&](const wchar_t* name) {
            const auto raw = Lodestar::Testing::GetRaw(key, name);
            // Registry values come back as raw UTF-16LE bytes, and the text is cut at the first
            // NUL to drop the terminator.
            std::wstring value = Lodestar::Text::Utf16LeBytesToWide(raw.bytes);
            return value.substr(0, value.find(L'\0'));
        };
        // A null value name reads the key's default value, which holds the server path.
        return {text(nullptr), text(L"ThreadingModel")};
    }

    // Runs lodestar-script on `script` (written to the root) with `args` before the script's path.
    Lodestar::Testing::ProgramOutcome RunScript(const std::string& script, std::vector<std::string> args) {
        // The script is written to script.js in the root each time, and its path is always passed
        // after the caller's arguments.
        args.push_back(root_.Write("script.js", script).string());
        return RunProgram(LODESTAR_SCRIPT, args, "", root_);
    }
};

TEST_F(HalyardStandInTest, HalyardRegisterRegistersBothClassesAndRemovesThem) {
    // The fixture's SetUp has already registered the server, so it is removed first; otherwise the
    // program's own registration would not be what the checks below see.
    ASSERT_EQ(UnregisterServer(), ERROR_SUCCESS);
    auto outcome = RunProgram(HALYARD_REGISTER, {}, "", root_);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    for (const CLSID* clsid :
         {&Zentra::Analytics::CLSID_HalyardClient, &Zentra::Analytics::CLSID_HalyardGenericCache}) {
        const auto [server, threading] = Registration(*clsid);
        EXPECT_EQ(server, Lodestar::Text::Utf8ToWide(HALYARD_SERVER));  // the library beside the program
        EXPECT_EQ(threading, L"Both");
    }
    ComPtr<Zentra::Analytics::IHalyardGenericCache> cache;
    // Creating an instance succeeds only if the registry entries that halyard-register wrote
    // resolve to the library.
    EXPECT_EQ(CoCreateInstance(Zentra::Analytics::CLSID_HalyardGenericCache, nullptr, CLSCTX_ALL,
                               Zentra::Analytics::IID_IHalyardGenericCache, cache.put_void()),
              S_OK);

    outcome = RunProgram(HALYARD_REGISTER, {"--unregister"}, "", root_);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // An empty first value means the InprocServer32 key is gone.
    EXPECT_EQ(Registration(Zentra::Analytics::CLSID_HalyardClient).first, L"");
    ComPtr<Zentra::Analytics::IHalyardClient> client;
    EXPECT_EQ(CoCreateInstance(Zentra::Analytics::CLSID_HalyardClient, nullptr, CLSCTX_ALL,
                               Zentra::Analytics::IID_IHalyardClient, client.put_void()),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(RunProgram(HALYARD_REGISTER, {"--unregister"}, "", root_).status, 0);  // nothing left to remove

    // A server path that does not exist makes the program exit with 1, and nothing gets
    // registered.
    EXPECT_EQ(RunProgram(HALYARD_REGISTER, {"--server", "/nonexistent/libhalyard.so"}, "", root_).status, 1);
    EXPECT_EQ(Registration(Zentra::Analytics::CLSID_HalyardClient).first, L"");
    // An unknown option makes the program exit with 2.
    EXPECT_EQ(RunProgram(HALYARD_REGISTER, {"--bogus"}, "", root_).status, 2);
}

TEST_F(HalyardStandInTest, ServesItsMethodsAtTheirSlotsAndNothingElse) {
    ComPtr<IUnknown> client;
    ASSERT_EQ(CoCreateInstance(Zentra::Analytics::CLSID_HalyardClient, nullptr, CLSCTX_ALL,
                               Zentra::Analytics::IID_IHalyardClient, client.put_void()),
              S_OK);
    ComPtr<IUnknown> cache;
    ASSERT_EQ(CoCreateInstance(Zentra::Analytics::CLSID_HalyardGenericCache, nullptr, CLSCTX_ALL,
                               Zentra::Analytics::IID_IHalyardGenericCache, cache.put_void()),
              S_OK);
    // Called by slot number, as a caller compiled against the platform's own header would.
    auto slot = [](IUnknown* object, int index) { return (*reinterpret_cast<void***>(object))[index]; };
    using NoArguments = HRESULT (*)(IUnknown*);
    using Report = HRESULT (*)(IUnknown*, BSTR);
    using OneIn = HRESULT (*)(IUnknown*, BSTR, BSTR*);
    using TwoIn = HRESULT (*)(IUnknown*, BSTR, BSTR, BSTR*);

    const BStr event(L"{\"slot\":4}"), app(L"app"), item(L"item"), service(L"svc");
    // Slot 4 of the client reports an event, and the event becomes one line in the events file.
    EXPECT_EQ(reinterpret_cast<Report>(slot(client.get(), 4))(client.get(), event.get()), S_OK);
    EXPECT_EQ(EventLines(), std::vector<std::string>{"{\"slot\":4}"});
    BStr id;
    EXPECT_EQ(reinterpret_cast<OneIn>(slot(client.get(), 16))(client.get(), app.get(), id.put()), S_OK);
    // 38 characters is the length of a GUID in its braced text form.
    EXPECT_EQ(id.view().size(), 38u);
    // The configuration is written after both objects exist, so the lookups read the file when
    // they are called.
    WriteConfig(R"({"policies":{"app":{"item":"p"}},"cache":{"app":{"svc":"c"}}})");
    BStr policy, data;
    EXPECT_EQ(reinterpret_cast<TwoIn>(slot(client.get(), 18))(client.get(), app.get(), item.get(), policy.put()), S_OK);
    EXPECT_EQ(policy.view(), L"p");
    // Slot 8 of the cache object reads the "cache" section, while slot 18 of the client read
    // "policies".
    EXPECT_EQ(reinterpret_cast<TwoIn>(slot(cache.get(), 8))(cache.get(), app.get(), service.get(), data.put()), S_OK);
    EXPECT_EQ(data.view(), L"c");

    // Every other client slot from 3 to 17 answers E_NOTIMPL; slot 18 is covered above.
    for (int index = 3; index <= 17; ++index) {
        if (index == 4 || index == 16) continue;
        EXPECT_EQ(reinterpret_cast<NoArguments>(slot(client.get(), index))(client.get()), E_NOTIMPL) << index;
    }
    // Cache slots 3 to 7 all answer E_NOTIMPL.
    for (int index = 3; index <= 7; ++index) {
        EXPECT_EQ(reinterpret_cast<NoArguments>(slot(cache.get(), index))(cache.get()), E_NOTIMPL) << index;
    }
    // A null out-parameter is refused, not written through.
    EXPECT_EQ(reinterpret_cast<OneIn>(slot(client.get(), 16))(client.get(), app.get(), nullptr), E_POINTER);
}

TEST_F(HalyardStandInTest, SeveralProcessesReportingAtOnceLoseAndInterleaveNoLine) {
    // Each process asks for the same new application's client id, then reports long events (longer
    // than a pipe's atomic write) as fast as it can.
    constexpr int kProcesses = 4;
    constexpr int kEvents = 120;
    // Each process gets its own --event tag, which the queue handler receives. new
    // Array(9001).join gives a pad of 9000 "x" characters.
    const std::string script = R"(
        var log, client;
        function tl_engine_start() {
            log = external.PluginFactory.Create("logging");
            client = external.PluginFactory.Create("halyardClient");
        }
        function tl_engine_queuehandler(tag) {
            log.WriteToConsole("client " + client.GetClientID("shared-app"));
            var pad = new Array(9001).join("x");
            for (var i = 0; i < )" +
                               std::to_string(kEvents) + R"(; i++)
                client.ReportEvent(JSON.stringify({ proc: tag, seq: i, pad: pad }));
            log.WriteToConsole("done " + tag);
        })";
    const std::string path = root_.Write("report.js", script).string();
    // All processes start in the background of one subshell. wait with no operands exits 0
    // whatever the children return, so a failed process is caught by the "done" check below
    // instead.
    std::string command = "(";
    for (int p = 0; p < kProcesses; ++p) {
        const std::string out = (root_.Path() / ("out" + std::to_string(p))).string();
        command += Lodestar::Testing::ShellQuote(LODESTAR_SCRIPT) + " --timeout 120 --event P" + std::to_string(p) +
                   " " + Lodestar::Testing::ShellQuote(path) + " >" + Lodestar::Testing::ShellQuote(out) + " 2>&1 & ";
    }
    command += "wait)";
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::set<std::string> clientIds;
    for (int p = 0; p < kProcesses; ++p) {
        const std::string out = ReadWholeFile(root_.Path() / ("out" + std::to_string(p)));
        EXPECT_NE(out.find("done P" + std::to_string(p)), std::string::npos) << out;
        const auto at = out.find("client ");
        ASSERT_NE(at, std::string::npos) << out;
        // The id is the 38 characters after "client ", which is 7 characters long.
        clientIds.insert(out.substr(at + 7, 38));
    }
    EXPECT_EQ(clientIds.size(), 1u);  // one id made, all processes answered with it

    const auto lines = EventLines();
    // Every event from every process must appear, 4 × 120 = 480 lines, with no line lost or
    // merged.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kProcesses * kEvents));
    std::map<std::string, int> nextSeq;
    for (const auto& line : lines) {
        rapidjson::Document event;
        event.Parse(line.c_str());
        ASSERT_FALSE(event.HasParseError()) << line.substr(0, 200);
        // A full 9000-character pad shows the line was not cut or spliced with another.
        ASSERT_EQ(event["pad"].GetStringLength(), 9000u);
        // Each process's expected sequence starts at 0, the value the map gives a new key.
        int& expected = nextSeq[event["proc"].GetString()];
        EXPECT_EQ(event["seq"].GetInt(), expected);  // each process's events whole and in its order
        ++expected;
    }
    ASSERT_EQ(nextSeq.size(), static_cast<std::size_t>(kProcesses));
    for (const auto& [proc, count] : nextSeq) EXPECT_EQ(count, kEvents) << proc;
}

TEST_F(HalyardStandInTest, TheEngineKeepsRunningWhenTheLibraryIsMissing) {
    // The class is registered with a library path that does not exist, so creating the client
    // fails inside the engine.
    ASSERT_EQ(RegisterServer(L"/nonexistent/libhalyard.so"), ERROR_SUCCESS);
    const auto outcome = RunScript(R"(
        var log;
        function tl_engine_start() {
            log = external.PluginFactory.Create("logging");
            var client = external.PluginFactory.Create("halyardClient");
            try { client.GetClientID("app"); log.WriteToConsole("unexpected id"); }
            catch (e) { log.WriteToConsole("no client id"); }
            var halyard = external.PluginFactory.Create("halyard");
            halyard.Initialize("halyard", '{"Category":"ec"}',
                               '{"appid":"A","sourceid":"S","eventType":"E","channelId":"C"}');
            log.WriteToConsole("sent " + halyard.Send('{"Category":"x"}'));
        }
        function tl_engine_queuehandler(event) { log.WriteToConsole("then " + event); })",
                                   {"--log-level", "4", "--event", "later"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // GetClientID throws, Send returns false, and the queue handler still runs afterwards, so the
    // script keeps going after each failure.
    EXPECT_EQ(outcome.out, "no client id\nsent false\nthen later\n");
    // Standard error must carry both the instantiation failure and the library-loading failure,
    // each with its code.
    EXPECT_NE(outcome.err.find("Failed to instantiate Halyard client: 0x800401F8"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("Error when loading Halyard client dll: -2147221000"), std::string::npos) << outcome.err;
}

TEST_F(HalyardStandInTest, EventsAreKeptAsOneWholeLineEach) {
    struct Case {
        std::wstring document;
        HRESULT hr;
        std::string line;
    };
    // Outside strings, each CR and LF becomes a space and other whitespace stays. Escapes inside
    // strings are kept, and non-ASCII text is written as UTF-8. Refused are an empty document,
    // text that is not JSON, a trailing comma, two documents, an embedded NUL, a lone surrogate
    // and a raw line break inside a string.
    const Case cases[] = {
        {L"{\"a\":\r\n [1,\n2]}", S_OK, "{\"a\":   [1, 2]}"},
        {L"\"just a string\"", S_OK, "\"just a string\""},
        {L"{\"s\":\"caf\u00e9 \\n\"}", S_OK, "{\"s\":\"caf\xC3\xA9 \\n\"}"},
        {L"", kInvalidData, ""},
        {L"not json", kInvalidData, ""},
        {L"{\"a\":1,}", kInvalidData, ""},
        {L"{} {}", kInvalidData, ""},
        {std::wstring(L"{}\0{", 4), kInvalidData, ""},
        {std::wstring(L"\"") + static_cast<wchar_t>(0xD800) + L"\"", kInvalidData, ""},
        {L"\"raw\nbreak\"", kInvalidData, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Lodestar::Text::WideToUtf8(c.document));
        std::string line;
        EXPECT_EQ(EventLine(c.document, line), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(line, c.line);
        }
    }
    // Nesting deeper than any stack: checked without recursion.
    const std::wstring deep = std::wstring(200000, L'[') + std::wstring(200000, L']');
    std::string line;
    EXPECT_EQ(EventLine(deep, line), S_OK);

    // A tail torn by a writer that died mid-line is cut off before the next line goes in.
    root_.Write("var/lib/Veltra/Halyard/events.jsonl", "{\"whole\":1}\n{\"torn\":");
    // The partial tail is cut off before the new event is appended, and the whole line before it
    // is kept.
    ASSERT_EQ(AppendEvent(L"{\"next\":2}"), S_OK);
    EXPECT_EQ(EventLines(), (std::vector<std::string>{"{\"whole\":1}", "{\"next\":2}"}));
    // When the file holds only a torn line, nothing of it survives.
    root_.Write("var/lib/Veltra/Halyard/events.jsonl", "{\"torn\":");
    ASSERT_EQ(AppendEvent(L"{}"), S_OK);
    EXPECT_EQ(ReadWholeFile(Folder() / kEventsFile), "{}\n");
    // A document that is refused leaves the file exactly as it was.
    EXPECT_EQ(AppendEvent(L"{"), kInvalidData);
    EXPECT_EQ(ReadWholeFile(Folder() / kEventsFile), "{}\n");
}

TEST_F(HalyardStandInTest, ConfigurationLookUps) {
    // The three objects around a value count towards the 64 levels a file may nest.
    const std::string deepest = std::string(61, '[') + std::string(61, ']');
    const std::string tooDeep = std::string(62, '[') + std::string(62, ']');
    struct Case {
        std::string config;
        const wchar_t* app;
        const wchar_t* name;
        HRESULT hr;
        const wchar_t* value;
    };
    // A byte order mark is skipped, and a value that is not a string comes back as compact JSON
    // text. A missing section, application or name gives kNotFound. A section or application that
    // is not an object, a top-level array, a trailing comma, invalid or truncated UTF-8, or too
    // deep nesting gives kInvalidData. An empty application or name gives E_INVALIDARG.
    const Case cases[] = {
        {R"({"policies":{"a":{"i":"v"}}})", L"a", L"i", S_OK, L"v"},
        {"\xEF\xBB\xBF{\"policies\":{\"a\":{\"i\":\"v\"}}}", L"a", L"i", S_OK, L"v"},  // byte order mark
        {R"({"policies":{"a":{"i":5, "j":true}}})", L"a", L"i", S_OK, L"5"},
        {R"({"policies":{"a":{"i":{"x":[1, "y"]}}}})", L"a", L"i", S_OK, LR"({"x":[1,"y"]})"},
        {R"({"policies":{"caf)"
         "\xC3\xA9"
         R"(":{"i":"\u20ac"}}})",
         L"caf\u00e9", L"i", S_OK, L"\u20ac"},
        {"{\"policies\":{\"a\":{\"i\":" + deepest + "}}}", L"a", L"i", S_OK, nullptr},
        {R"({"cache":{"a":{"i":"v"}}})", L"a", L"i", kNotFound, nullptr},
        {R"({"policies":{"a":{"i":"v"}}})", L"b", L"i", kNotFound, nullptr},
        {R"({"policies":{"a":{"i":"v"}}})", L"a", L"I", kNotFound, nullptr},  // names are exact
        {R"({"policies":[]})", L"a", L"i", kInvalidData, nullptr},
        {R"({"policies":{"a":"v"}})", L"a", L"i", kInvalidData, nullptr},
        {R"([{"policies":{}}])", L"a", L"i", kInvalidData, nullptr},
        {R"({"policies":{"a":{"i":"v"}},})", L"a", L"i", kInvalidData, nullptr},
        {"{\"policies\":{\"a\":{\"i\":\"\xFF\"}}}", L"a", L"i", kInvalidData, nullptr},
        {"{\"policies\":{\"a\":{\"i\":\"\xE0", L"a", L"i", kInvalidData, nullptr},  // ends mid-character
        {"{\"policies\":{\"a\":{\"i\":" + tooDeep + "}}}", L"a", L"i", kInvalidData, nullptr},
        {R"({"policies":{"a":{"i":"v"}}})", L"", L"i", E_INVALIDARG, nullptr},
        {R"({"policies":{"a":{"i":"v"}}})", L"a", L"", E_INVALIDARG, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config.substr(0, 80));
        std::wstring value;
        // LookUp works on configuration text passed in, not on the file.
        EXPECT_EQ(LookUp(c.config, kPoliciesSection, c.app, c.name, value), c.hr);
        if (c.value) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(HalyardStandInTest, ClientIdsSurviveAndADamagedFileIsNeverOverwritten) {
    std::wstring first, again;
    // The first call creates the id and stores it; the second call must read back the same id.
    ASSERT_EQ(ClientId(L"app", first), S_OK);
    const std::string stored = ReadWholeFile(Folder() / kClientIdsFile);
    // The stored form is checked as text: the application name, a colon and a space, then the
    // quoted id.
    EXPECT_NE(stored.find("\"app\": \"" + Lodestar::Text::WideToUtf8(first) + "\""), std::string::npos) << stored;
    ASSERT_EQ(ClientId(L"app", again), S_OK);
    EXPECT_EQ(again, first);
    EXPECT_EQ(ClientId(L"", again), E_INVALIDARG);

    // In the first damaged file only the value for "app" has the wrong type. The other two cannot
    // be read as an object at all.
    for (const std::string damaged : {"{\"app\": 5}", "{\"app\": \"x\"", "[]"}) {
        root_.Write("var/lib/Veltra/Halyard/clientids.json", damaged);
        EXPECT_EQ(ClientId(L"app", again), kInvalidData) << damaged;
        // With only "app" damaged, a new application can still get an id. That case changes the
        // file, so its contents are compared only for the other two inputs.
        EXPECT_EQ(ClientId(L"other", again), damaged == "{\"app\": 5}" ? S_OK : kInvalidData) << damaged;
        if (damaged != "{\"app\": 5}") {
            EXPECT_EQ(ReadWholeFile(Folder() / kClientIdsFile), damaged);
        }
    }
}

}  // namespace
