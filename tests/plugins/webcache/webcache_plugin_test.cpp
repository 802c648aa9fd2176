// The "webcache" plugin driven by real scripts in the JavaScript engine: its chain of objects, their
// errors and life cycle over a real cache folder, and refreshes against the real loopback HTTPS
// file server on 127.0.0.1:443 (a certificate made for the test, trusted through the "CABundle"
// registry value in the test's registry).
#include "plugins/webcache/WebCachePlugin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/com/ComRuntime.h"
#include "platform/scripting/JscEngine.h"
#include "platform/text/Utf.h"
#include "plugins/webcache/StoreFile.h"
#include "script/JavaScriptHost.h"
#include "support/registry/RegKey.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/Port443.h"
#include "tests/testing/RunProgram.h"
#include "tests/testing/ScriptNote.h"
#include "tests/testing/TempRoot.h"

using namespace Zentra::Analytics;
using Zentra::Script::ScriptVariable;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Notes = std::vector<std::wstring>;

// Answers "CABundle" with nothing: the test certificate is not trusted.
class NoTrustRegistry : public Mantle::RegistryAPI {
public:
    std::uint32_t GetLocalMachineString(const std::wstring&, const std::wstring&, std::wstring&) override {
        // The out string is left untouched and the missing-value code is returned, so the plugin
        // gets no extra certificate bundle.
        return Mantle::kRegistryValueMissing;
    }
};

// The script's "external": "WebCache" gives a new plugin, "QuickWebCache" one that waits at most
// one second for an answer, "UntrustingWebCache" one that trusts only the system store; "Note(x)"
// records what the script saw as text ("(empty)" for Empty); "Act(name)" runs a step of the test.
class External : public Zentra::Script::IScriptableObject {
public:
    bool Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc, const ScriptVariable* argv) override {
        // A null name becomes empty, so none of the comparisons below match and false is returned.
        const std::wstring n = name ? name : L"";
        if (n == L"WebCache" || n == L"QuickWebCache" || n == L"UntrustingWebCache") {
            WCache::FetchSettings settings;
            if (n == L"QuickWebCache") settings.receiveTimeout = 1s;
            if (n == L"UntrustingWebCache") settings.registry = std::make_shared<NoTrustRegistry>();
            // Each access builds a new plugin with its own settings and hands it to the script as
            // an object value.
            result = ScriptVariable(std::make_shared<CWebCachePlugin>(settings));
            return true;
        }
        if (n == L"Folder") {
            result = ScriptVariable(folder);
            return true;
        }
        if (n == L"Act" && argc == 1) {
            // at throws for a name with no registered action.
            actions.at(std::wstring(argv[0].Text()))();
            return true;
        }
        if (n == L"Note" && argc == 1) {
            // NoteOf gives the text form the expected lists use, with strings shown in single
            // quotes.
            notes.push_back(Lodestar::Testing::NoteOf(argv[0]));
            return true;
        }
        // Every other name, and Act or Note with a different count, answers false.
        return false;
    }
    std::wstring folder;
    Notes notes;
    std::map<std::wstring, std::function<void()>> actions;  // run by "Act(name)"
};

// Every script starts with these: the plugin, the cache on the test's folder, and `attempt`, which
// runs a call and gives its result, or "failed: " and the plugin's last error.
constexpr const wchar_t* kPrelude =
    LR"(
    var wc = external.WebCache;
    var cache = wc.CreateWebCache(external.Folder);
    function note(x) { external.Note(x); }
    function attempt(f) {
        try { return f(); } catch (e) { return "failed: " + wc.GetLastErrorMessage(); }
    }
)";

class WebCacheScriptTest : public Lodestar::Testing::LoggerTest {
protected:
    void SetUp() override {
        LoggerTest::SetUp();
        // The cache folder must exist before a script opens objects in it; a missing folder makes
        // open_object fail, as a test below shows.
        fs::create_directories(cache_);
        external_->folder = Lodestar::Text::Utf8ToWide(cache_.string());
        // COM is initialised before the engine and host are built, and TearDown undoes these steps
        // in reverse order.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        engine_ = std::make_unique<Lodestar::Scripting::ScriptEngineRegistration>();
        host_ = std::make_unique<Zentra::Script::CJavaScriptHost>();
        // The host shares ownership of the external object, so it stays alive as long as the host
        // does.
        host_->SetExternal(external_);
    }
    void TearDown() override {
        host_->Close();  // releases every plugin object the script held (and saves open objects)
        host_.reset();
        // The engine is released after the host and COM is uninitialised last, the reverse of
        // SetUp.
        engine_.reset();
        CoUninitialize();
        LoggerTest::TearDown();
    }

    // Runs `script` after the prelude; the notes it made.
    Notes Run(const std::wstring& script) {
        // Cleared so that each Run returns only the notes of its own script.
        external_->notes.clear();
        // A script error that no attempt caught makes AddScript answer false and fails the test,
        // but the notes made before it are still returned.
        EXPECT_TRUE(host_->AddScript((kPrelude + script).c_str()));
        return external_->notes;
    }

    fs::path Object(const char* key) const { return cache_ / key; }
    std::string Payload(const char* key) const { return Lodestar::Testing::ReadWholeFile(Object(key) / "payload.dat"); }
    SKVS::KeyValueStore StoreOf(const char* key) {
        SKVS::StoreCipher cipher;
        // A fresh cipher can read the plugin's files because every StoreCipher encrypts alike.
        return SKVS::LoadStoreFile((Object(key) / "config.skvs").string(), cipher);
    }
    // Counts the entries in an object's folder; used to show that no temporary file was left
    // behind.
    std::size_t FilesIn(const char* key) const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(Object(key)), fs::directory_iterator()));
    }

    Lodestar::Testing::TempRoot root_;
    // Declared after root_, so root_ is already constructed when this path is built from it.
    fs::path cache_ = root_.Path() / "cache";
    std::shared_ptr<External> external_ = std::make_shared<External>();
    std::unique_ptr<Lodestar::Scripting::ScriptEngineRegistration> engine_;
    std::unique_ptr<Zentra::Script::CJavaScriptHost> host_;
};

// The count of parameters passed is appended to this text.
constexpr const char* kArgumentError = "Incorrect number of parameters or invalid types. Number of parameters passed: ";
constexpr const char* kKeyError = "Invalid Web object key (it must name one folder inside the cache)";

// The form a note takes when attempt caught an error: the quoted "failed: " text.
std::wstring Failed(const std::string& message) { return L"'failed: " + Lodestar::Text::Utf8ToWide(message) + L"'"; }

TEST_F(WebCacheScriptTest, ThePluginAnswersItsNameVersionStatusTextsAndLastError) {
    const Notes notes =
        Run(LR"(
        note(wc.GetName());
        note(wc.GetVersion());
        var codes = [200, 400, 401, 403, 404, 408, 500, 501, 502, 503, 504, 418, 65536 + 404, -1];
        for (var i = 0; i < codes.length; i++) note(wc.GetHttpErrorMessage(codes[i]));
        note(attempt(function () { return wc.GetHttpErrorMessage("404"); }));
        note(attempt(function () { return wc.GetHttpErrorMessage(); }));
        note(attempt(function () { return wc.CreateWebCache(7, "extra"); }));
        note(attempt(function () { return wc.NoSuchMethod(); }));
        note(wc.GetLastErrorMessage());  // not cleared by reading it
        note(wc.GetName());
        note(wc.GetLastErrorMessage());  // cleared by the successful call
        note(typeof wc.CreateWebCache("anywhere"));
    )");
    // Status codes are read as 16 bits: 65536 + 404 gives "404 Not Found" and -1 gives 65535,
    // while 418 has no phrase and gives just the number. The string "404" is refused with a count
    // of 1, so the argument types are checked too; the last error stays until a call succeeds.
    EXPECT_EQ(notes, (Notes{L"'WebCache Plugin'",
                            L"'100'",
                            L"'200 OK'",
                            L"'400 Bad Request'",
                            L"'401 Unauthorized'",
                            L"'403 Forbidden'",
                            L"'404 Not Found'",
                            L"'408 Request Timeout'",
                            L"'500 Internal Server Error'",
                            L"'501 Not Implemented'",
                            L"'502 Bad Gateway'",
                            L"'503 Service Unavailable'",
                            L"'504 Gateway Timeout'",
                            L"'418'",
                            L"'404 Not Found'",
                            L"'65535'",
                            Failed(kArgumentError + std::string("1")),
                            Failed(kArgumentError + std::string("0")),
                            Failed(kArgumentError + std::string("2")),
                            Failed("Invalid method name"),
                            L"'Invalid method name'",
                            L"'WebCache Plugin'",
                            L"''",
                            L"'object'"}));
}

TEST_F(WebCacheScriptTest, ObjectsKeepTheirUrlInAnEncryptedStoreUntilSavedOrReleased) {
    const Notes notes =
        Run(LR"(
        var o = cache.open_object("readme");
        note(o.created_new());
        o.set_url("example.com");
        note(o.get_url());
        o.set_url("example.com", "/docs/readme.txt", "ignored");
        note(o.get_url());
        note(o.last_modified());
        note(o.content_type());
        note(attempt(function () { o.set_url(); }));
        note(attempt(function () { o.set_url(1); }));
        note(attempt(function () { o.set_url("a", 2); }));
        note(attempt(function () { return cache.open_object(); }));
        o.save();
        var again = cache.open_object("readme");
        note(again.created_new());
        note(again.get_url());
        o.set_url("example.org", "/changed");
        o.destroy();  // saves
        note(cache.open_object("readme").get_url());
    )");
    // A host alone gives the path "/", and a third argument to set_url is ignored; last_modified
    // and content_type are empty until an update, and open_object with no key reports a count of
    // 0.
    EXPECT_EQ(notes, (Notes{L"true", L"'example.com/'", L"'example.com/docs/readme.txt'", L"''", L"''",
                            Failed(kArgumentError + std::string("0")), Failed(kArgumentError + std::string("1")),
                            Failed(kArgumentError + std::string("2")), Failed(kArgumentError + std::string("0")),
                            L"false", L"'example.com/docs/readme.txt'", L"'example.org/changed'"}));
    const auto store = StoreOf("readme");
    // destroy saved the URL set after the last save.
    EXPECT_EQ(store.GetString(L"Host"), L"example.org");
    EXPECT_EQ(store.GetString(L"Path"), L"/changed");
    // The host text does not appear in the file, because the file is encrypted.
    EXPECT_EQ(Lodestar::Testing::ReadWholeFile(Object("readme") / "config.skvs").find("example"), std::string::npos);
    // No payload file exists until an update fetches one.
    EXPECT_FALSE(fs::exists(Object("readme") / "payload.dat"));

    // An object dropped without "save" or "destroy" saves when its last reference goes.
    CWebCachePlugin plugin;
    ScriptVariable cache, object, ignored;
    const ScriptVariable folder[] = {ScriptVariable(external_->folder)};
    ASSERT_TRUE(plugin.Execute(L"CreateWebCache", cache, 1, folder));
    const ScriptVariable key[] = {ScriptVariable(L"dropped")};
    ASSERT_TRUE(cache.objectVal->Execute(L"open_object", object, 1, key));
    const ScriptVariable url[] = {ScriptVariable(L"example.net"), ScriptVariable(L"/x")};
    ASSERT_TRUE(object.objectVal->Execute(L"set_url", ignored, 2, url));
    // set_url alone does not write the store file.
    EXPECT_FALSE(fs::exists(Object("dropped") / "config.skvs"));
    // Dropping the last reference writes the store, so its URL can be read back straight away.
    object.Reset();
    EXPECT_EQ(StoreOf("dropped").GetString(L"Host"), L"example.net");
}

TEST_F(WebCacheScriptTest, KeysThatWouldLeaveTheCacheFolderAreRefused) {
    root_.Write("keep/sentinel", "still here");
    // The cache is keep/cache, so "../keep" would name the folder that holds the sentinel.
    external_->folder = Lodestar::Text::Utf8ToWide((root_.Path() / "keep" / "cache").string());
    fs::create_directories(root_.Path() / "keep" / "cache");
    const Notes notes =
        Run(LR"(
        var keys = ["..", ".", "", "a/b", "a\\b", "/tmp", "..\\..", "../keep"];
        for (var i = 0; i < keys.length; i++) {
            var k = keys[i];
            note(attempt(function () { return cache.open_object(k); }));
            note(attempt(function () { return cache.open_data(k); }));
            note(attempt(function () { return cache.delete_object(k); }));
        }
        note(typeof cache.open_object("...a.b..."));  // dots alone are a name
    )");
    // Each of the eight keys fails for all three methods, and the last note comes from the typeof
    // check.
    ASSERT_EQ(notes.size(), 8u * 3 + 1);
    for (std::size_t i = 0; i + 1 < notes.size(); ++i) EXPECT_EQ(notes[i], Failed(kKeyError)) << i;
    EXPECT_EQ(notes.back(), L"'object'");
    // None of the refused keys touched the file outside the cache.
    EXPECT_EQ(Lodestar::Testing::ReadWholeFile(root_.Path() / "keep" / "sentinel"), "still here");
    // open_object created a folder for the new key.
    EXPECT_TRUE(fs::is_directory(root_.Path() / "keep" / "cache" / "...a.b..."));
}

TEST_F(WebCacheScriptTest, DestroyedObjectsFailWithOptionalIsEmpty) {
    // The payload is in place before open_data, so the data object can find it.
    root_.Write("cache/page/payload.dat", "payload");
    const Notes notes =
        Run(LR"(
        var o = cache.open_object("page");
        o.set_url("example.com", "/page");
        var d = cache.open_data("page");
        cache.destroy();
        note(attempt(function () { return cache.open_object("other"); }));
        note(wc.GetLastErrorMessage());
        note(wc.GetLastErrorMessage());  // reading it twice gives the same text
        note(attempt(function () { cache.destroy(); }));
        note(o.get_url());      // the objects keep the cache they came from
        note(d.to_string());
        o.destroy();
        d.destroy();
        note(attempt(function () { return o.get_url(); }));
        note(attempt(function () { o.destroy(); }));
        note(attempt(function () { return d.to_string(); }));
        note(attempt(function () { return o.not_a_method(); }));
    )");
    const std::wstring empty = Failed("optional is empty");
    // After cache.destroy the cache fails with "optional is empty", and its error can be read
    // twice, while objects opened earlier keep working. Once destroyed, an object fails every
    // call, a second destroy included; an unknown method still reports the name error.
    EXPECT_EQ(notes, (Notes{empty, L"'optional is empty'", L"'optional is empty'", empty, L"'example.com/page'",
                            L"'payload'", empty, empty, empty, Failed("Invalid method name")}));
    // The object's destroy saved its URL even though its cache had already been destroyed.
    EXPECT_EQ(StoreOf("page").GetString(L"Path"), L"/page");
}

TEST_F(WebCacheScriptTest, DeletingRemovesTheFilesAndTheFolder) {
    root_.Write("cache/gone/payload.dat", "old payload");
    // A leftover temporary payload sits in the folder too, and the folder is still removed.
    root_.Write("cache/gone/payload.dat.tmp-0123456789abcdef", "left by a download that was cut off");
    // A file the cache did not write; deleting this folder must not remove it.
    root_.Write("cache/busy/other.txt", "not ours");
    const Notes notes =
        Run(LR"(
        var o = cache.open_object("gone");
        o.set_url("example.com", "/gone");
        o.save();
        note(cache.delete_object("gone"));
        note(cache.delete_object("gone"));
        note(typeof cache.open_data("gone"));
        o.set_url("example.com", "/again");   // open objects are not told
        note(attempt(function () { o.save(); }));
        note(attempt(function () { return cache.delete_object("busy"); }));
    )");
    // Deleting answers true, and false once the folder is gone, after which open_data gives
    // undefined; saving the object that is still open then fails, and the busy folder's delete
    // fails with the system's error text.
    EXPECT_EQ(notes, (Notes{L"true", L"false", L"'undefined'", Failed("Failed to write encrypted data to stream"),
                            Failed("Unable to delete Web object directory - (0x91) The directory is not empty.")}));
    EXPECT_FALSE(fs::exists(Object("gone")));
    EXPECT_FALSE(fs::exists(Object("busy") / "config.skvs"));
    // The foreign file survives the failed delete.
    EXPECT_TRUE(fs::exists(Object("busy") / "other.txt"));
}

TEST_F(WebCacheScriptTest, DataObjectsMapThePayloadAndDecodeItAsUtf8) {
    // 19 bytes including a NUL: the whole payload is decoded, yet the note shows only the text up
    // to the NUL.
    root_.Write("cache/text/payload.dat", std::string("h\xc3\xa9llo\0after the NUL", 19));
    root_.Write("cache/binary/payload.dat", "ok\xff");
    // The bad byte comes after the NUL, so decoding fails although the text before the NUL is
    // valid.
    root_.Write("cache/hidden-bad/payload.dat", std::string("ok\0\xff", 4));
    root_.Write("cache/empty/payload.dat", "");
    root_.Write("cache/vanishing/payload.dat", "soon gone");
    root_.Write("cache/changing/payload.dat", "first");
    // A folder without a payload gives Empty, the same as a folder that does not exist.
    fs::create_directories(Object("never"));
    fs::create_directories(Object("fifo"));
    ASSERT_EQ(::mkfifo((Object("fifo") / "payload.dat").c_str(), 0600), 0);  // never opened for writing
    // vanishing is first read after its file is removed and gives an empty string, while first,
    // read before the rename, keeps showing its old content.
    external_->actions[L"remove"] = [&] { fs::remove(Object("vanishing") / "payload.dat"); };
    external_->actions[L"replace"] = [&] {
        root_.Write("cache/changing/next", "second");
        fs::rename(Object("changing") / "next", Object("changing") / "payload.dat");
    };
    const Notes notes =
        Run(LR"(
        note(cache.open_data("text").to_string());
        note(attempt(function () { return cache.open_data("binary").to_string(); }));
        note(attempt(function () { return cache.open_data("hidden-bad").to_string(); }));
        note(cache.open_data("empty").to_string());
        note(attempt(function () { return cache.open_data("fifo").to_string(); }));
        note(cache.open_data("never"));
        note(cache.open_data("missing-folder"));
        var vanishing = cache.open_data("vanishing");
        external.Act("remove");
        note(vanishing.to_string());
        var first = cache.open_data("changing");
        note(first.to_string());
        external.Act("replace");    // as a refresh does: a new file renamed over the payload
        note(first.to_string());    // still the mapping of the old one
        note(cache.open_data("changing").to_string());
    )");
    EXPECT_EQ(notes, (Notes{L"'h\u00e9llo'", Failed("bad conversion"), Failed("bad conversion"), L"''",
                            Failed("Unable to open payload file - (0x5) Access is denied."), L"(empty)", L"(empty)",
                            L"''", L"'first'", L"'first'", L"'second'"}));
}

TEST_F(WebCacheScriptTest, DamagedConfigurationFilesAndMissingFolders) {
    SKVS::StoreCipher cipher;
    root_.Write("cache/old-format/config.skvs", *cipher.Encrypt("188611240 "));
    // 64 bytes that do not decrypt give an object with an empty store.
    root_.Write("cache/scrambled/config.skvs", std::string(64, 'x'));
    // Over the size limit the open fails instead of starting empty.
    root_.Write("cache/huge/config.skvs", std::string(SKVS::kMaxFileSize + 16, 'x'));
    fs::create_directories(Object("fifo"));
    // A FIFO in place of the config file makes opening fail with the system's access error.
    ASSERT_EQ(::mkfifo((Object("fifo") / "config.skvs").c_str(), 0600), 0);
    const Notes notes =
        Run(LR"(
        note(attempt(function () { return cache.open_object("old-format"); }));
        var scrambled = cache.open_object("scrambled");   // opens with an empty store
        note(scrambled.get_url());
        note(attempt(function () { return cache.open_object("huge"); }));
        note(attempt(function () { return cache.open_object("fifo"); }));
        var nowhere = wc.CreateWebCache(external.Folder + "\\missing");
        note(attempt(function () { return nowhere.open_object("x"); }));
        note(nowhere.delete_object("x"));
    )");
    EXPECT_EQ(notes, (Notes{Failed("Serialization version number incorrect (possible i/o error or corrupt file)"),
                            L"''", Failed("Input is too big"),
                            Failed("Unable to read Web object config file - (0x5) Access is denied."),
                            Failed("Unable to create/open object directory - (0x3) The system cannot find the path "
                                   "specified."),
                            L"false"}));
}

// Refreshes against the file server on 127.0.0.1:443, serving the test's "www" folder.
class WebCacheRefreshTest : public WebCacheScriptTest {
protected:
    void SetUp() override {
        WebCacheScriptTest::SetUp();
        std::string why;
        // Start reports whether it could listen on the port, with the reason in why.
        switch (server_.Start(root_.Path(), www_.string(), why)) {
        case Lodestar::Testing::HttpsFileServer443::Outcome::NotPermitted:
            // GTEST_SKIP and FAIL each return from SetUp, so neither case runs on into the next.
            GTEST_SKIP() << "The web cache always connects to port 443, and " << why << ": skipped";
        case Lodestar::Testing::HttpsFileServer443::Outcome::Failed:
            FAIL() << "cannot serve on 127.0.0.1:443: " << why;
        case Lodestar::Testing::HttpsFileServer443::Outcome::Started:
            break;
        }
        // The server's certificate is written as the CABundle value, so the plugin trusts it.
        Mantle::CRegKey trust;
        ASSERT_EQ(trust.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Trellis"), ERROR_SUCCESS);
        ASSERT_EQ(trust.SetStringValue(L"CABundle", Lodestar::Text::Utf8ToWide(server_.Certificate()).c_str()),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        WebCacheScriptTest::TearDown();  // the plugins and their connections first
        server_.Stop();
    }

    // Writes a served file with a modification time of its own (validators change with it).
    void Serve(const char* name, const std::string& content, std::time_t modified) {
        // Write returns the path of the file it wrote.
        const auto path = root_.Write(fs::path("www") / name, content);
        // The access time is left as it was and the modification time is set to whole seconds.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // The ETag and Last-Modified the server would send for the file as it is now.
    std::string ETagOf(const char* name) const {
        return Lodestar::Collector::CFileService::ETagOf((www_ / name).string());
    }
    std::string LastModifiedOf(const char* name) const {
        return Lodestar::Collector::CFileService::LastModifiedOf((www_ / name).string());
    }
    // The requests the server received, in order.
    std::vector<Lodestar::Collector::FileRequest> Requests() { return server_.Files().Requests(); }

    fs::path www_ = root_.Path() / "www";
    Lodestar::Testing::HttpsFileServer443 server_;
};

// Quotes text the way a note shows a string.
std::wstring Quoted(const std::string& text) { return L"'" + Lodestar::Text::Utf8ToWide(text) + L"'"; }

TEST_F(WebCacheRefreshTest, ETagsMakeTheSecondRefreshA304) {
    Serve("readme.txt", "hello web", 1700000000);
    server_.Files().SetHeaders("/readme.txt", {{"Content-Type", "text/plain; charset=utf-8"}});
    const Notes first =
        Run(LR"(
        var o = cache.open_object("readme");
        o.set_url("127.0.0.1", "/readme.txt");
        note(o.update());
        note(o.content_type());
        note(o.last_modified());
        note(cache.open_data("readme").to_string());
        note(o.update());
        note(cache.open_data("readme").to_string());
        o.destroy();
    )");
    // The first update fetches with 200; the second gets 304 and the payload stays the same.
    EXPECT_EQ(first, (Notes{L"200", L"'text/plain; charset=utf-8'", Quoted(LastModifiedOf("readme.txt")),
                            L"'hello web'", L"304", L"'hello web'"}));
    auto requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/readme.txt");
    // The first request has no conditions.
    EXPECT_EQ(requests[0].ifNoneMatch, "");
    EXPECT_EQ(requests[0].ifModifiedSince, "");
    // The User-Agent the plugin sends on every request.
    EXPECT_EQ(requests[0].userAgent, "Simple HttpFetcher/1.0");
    EXPECT_EQ(requests[1].ifNoneMatch, ETagOf("readme.txt"));
    EXPECT_EQ(requests[1].ifModifiedSince, "");  // never both
    const auto store = StoreOf("readme");
    // The status is stored as text; the server sent no encoding or expiry, so those read as empty.
    EXPECT_EQ(store.GetString(L"Status"), L"304");
    EXPECT_EQ(store.GetString(L"ETag"), Lodestar::Text::Utf8ToWide(ETagOf("readme.txt")));
    EXPECT_EQ(store.GetString(L"Content-Encoding"), L"");
    EXPECT_EQ(store.GetString(L"Expires"), L"");

    // A later session reads the validators from the file; a changed file comes in whole.
    Serve("readme.txt", "hello again, web", 1700000100);
    const Notes second =
        Run(LR"(
        var o = cache.open_object("readme");
        note(o.created_new());
        note(o.update());
        note(cache.open_data("readme").to_string());
        note(o.update());
    )");
    // created_new is false because the config file already exists.
    EXPECT_EQ(second, (Notes{L"false", L"200", L"'hello again, web'", L"304"}));
    EXPECT_EQ(Payload("readme"), "hello again, web");
    EXPECT_EQ(FilesIn("readme"), 2u);  // config.skvs and payload.dat, nothing left over
}

TEST_F(WebCacheRefreshTest, WithoutAnETagLastModifiedIsTheCondition) {
    Serve("dated.txt", "dated", 1700000000);
    // An empty ETag header counts as no ETag, and the Expires header is stored.
    server_.Files().SetHeaders("/dated.txt", {{"ETag", ""}, {"Expires", "Thu, 01 Jan 2037 00:00:00 GMT"}});
    const Notes notes =
        Run(LR"(
        var o = cache.open_object("dated");
        o.set_url("127.0.0.1", "/dated.txt");
        note(o.update());
        note(o.update());
        o.save();
    )");
    EXPECT_EQ(notes, (Notes{L"200", L"304"}));
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].ifNoneMatch, "");
    // With no ETag, the second request asks with the file's Last-Modified instead.
    EXPECT_EQ(requests[1].ifModifiedSince, LastModifiedOf("dated.txt"));
    EXPECT_EQ(StoreOf("dated").GetString(L"Expires"), L"Thu, 01 Jan 2037 00:00:00 GMT");
}

TEST_F(WebCacheRefreshTest, A304WithoutAnETagClearsItAndAnEmpty200KeepsThePayload) {
    Serve("page.txt", "version one", 1700000000);
    const std::string firstETag = ETagOf("page.txt");
    Lodestar::Collector::CFileService& files = server_.Files();
    external_->actions[L"bare 304"] = [&] {
        // The server answers 304 with no validators at all.
        files.SetFault("/page.txt", {Lodestar::Collector::FileFault::Kind::Status, 304});
    };
    external_->actions[L"empty file"] = [&] {
        files.ClearFaults();
        Serve("page.txt", "", 1700000200);
    };
    const Notes notes =
        Run(LR"(
        var o = cache.open_object("page");
        o.set_url("127.0.0.1", "/page.txt");
        note(o.update());
        external.Act("bare 304");
        note(o.update());                 // no ETag, no Last-Modified in the answer: both cleared
        note(o.last_modified());
        external.Act("empty file");
        note(o.update());                 // unconditional, and the body is empty
        note(cache.open_data("page").to_string());
        note(o.update());                 // the empty file's ETag was kept
        o.save();
    )");
    // After the bare 304 the third request has no conditions; the empty 200 leaves "version one"
    // as the payload but its ETag replaces the old one, so the fourth request asks with it and
    // gets 304.
    EXPECT_EQ(notes, (Notes{L"200", L"304", L"''", L"200", L"'version one'", L"304"}));
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].ifNoneMatch, firstETag);
    EXPECT_EQ(requests[2].ifNoneMatch, "");
    EXPECT_EQ(requests[2].ifModifiedSince, "");
    EXPECT_EQ(requests[3].ifNoneMatch, ETagOf("page.txt"));
    EXPECT_EQ(Payload("page"), "version one");
    EXPECT_EQ(StoreOf("page").GetString(L"ETag"), Lodestar::Text::Utf8ToWide(ETagOf("page.txt")));
}

TEST_F(WebCacheRefreshTest, FailedRefreshesLeaveThePayloadAndHeadersAsTheyWere) {
    Serve("data.txt", "good payload", 1700000000);
    const std::string firstETag = ETagOf("data.txt");
    using Fault = Lodestar::Collector::FileFault;
    Lodestar::Collector::CFileService& files = server_.Files();
    // Over 200000 bytes with a new time, so a refresh that succeeds must replace the payload.
    external_->actions[L"change"] = [&] { Serve("data.txt", std::string(200000, 'n'), 1700000300); };
    external_->actions[L"500"] = [&] { files.SetFault("/data.txt", {Fault::Kind::Status, 500}); };
    external_->actions[L"404"] = [&] { files.SetFault("/data.txt", {Fault::Kind::Status, 404}); };
    // The body is cut off after 1000 bytes.
    external_->actions[L"cut"] = [&] { files.SetFault("/data.txt", {Fault::Kind::CutBody, 0, {}, 1000}); };
    // A delay of four seconds against the quick plugin's one-second wait.
    external_->actions[L"slow"] = [&] { files.SetFault("/data.txt", {Fault::Kind::Delay, 0, 4000ms}); };
    external_->actions[L"heal"] = [&] { files.ClearFaults(); };
    const Notes notes =
        Run(LR"(
        var o = cache.open_object("data");
        o.set_url("127.0.0.1", "/data.txt");
        note(o.update());
        external.Act("change");
        function failing(fault) {
            external.Act(fault);
            note(attempt(function () { return o.update(); }));
        }
        failing("500");
        failing("404");
        failing("cut");
        o.save();
        var quickPlugin = external.QuickWebCache;   // waits one second for an answer
        var quick = quickPlugin.CreateWebCache(external.Folder).open_object("data");
        external.Act("slow");
        try { note(quick.update()); } catch (e) { note("failed: " + quickPlugin.GetLastErrorMessage()); }
        quick.destroy();
        note(cache.open_data("data").to_string());
        external.Act("heal");
        note(o.update());
        note(cache.open_data("data").to_string().length);
    )");
    // 500 and 404 come back as results of update, not as errors, while a cut body and a timeout
    // throw; the quick plugin's error is read from that plugin. After healing, the full 200000
    // bytes arrive.
    EXPECT_EQ(notes, (Notes{L"200", L"500", L"404",
                            Failed("WinHttp: Error in WinHttpQueryDataAvailable - The connection with the server was "
                                   "terminated abnormally."),
                            L"'failed: WinHttp: Failed to receive response - The request has timed out.'",
                            L"'good payload'", L"200", L"200000"}));
    // Every failed refresh left the validators of the payload on disk: the last request still asked
    // with the first ETag. Error answers record only their status.
    const auto requests = Requests();
    ASSERT_FALSE(requests.empty());
    // The last request still used the first ETag, so no failed refresh stored the changed file's
    // validators.
    EXPECT_EQ(requests.back().ifNoneMatch, firstETag);
    const auto saved = StoreOf("data");  // as saved after the cut body
    // The cut body did not change the stored status, which still holds the 404 from the refresh
    // before it.
    EXPECT_EQ(saved.GetString(L"Status"), L"404");
    EXPECT_EQ(saved.GetString(L"ETag"), Lodestar::Text::Utf8ToWide(firstETag));
    EXPECT_EQ(FilesIn("data"), 2u);  // no temporary file left by the cut body
}

TEST_F(WebCacheRefreshTest, ConnectionTrustAndHeaderFailuresSayWhy) {
    Serve("x.txt", "x", 1700000000);
    Serve("odd.txt", "odd", 1700000000);
    // A control byte in a header value makes the refresh fail with the header error.
    server_.Files().SetHeaders("/odd.txt", {{"Expires", "soon\x01"}});
    const Notes notes =
        Run(LR"(
        var o = cache.open_object("net");
        function refresh(host, path) {
            o.set_url(host, path);
            note(attempt(function () { return o.update(); }));
        }
        refresh("127.0.0.2", "/x.txt");   // nothing listens there
        refresh("", "/x.txt");
        refresh("127.0.0.1", "x.txt");
        refresh("127.0.0.1", "/odd.txt");
        refresh("localhost", "/x.txt");    // the certificate names localhost too
        var untrusting = external.UntrustingWebCache;
        var u = untrusting.CreateWebCache(external.Folder).open_object("untrusted");
        u.set_url("127.0.0.1", "/x.txt");
        try { note(u.update()); } catch (e) { note("failed: " + untrusting.GetLastErrorMessage()); }
    )");
    EXPECT_EQ(notes, (Notes{Failed("WinHttp: Failed to send request - Connection to the server failed."),
                            Failed("WinHttp: Failed to connect to host - (0x57) The parameter is incorrect."),
                            Failed("WinHttp: Failed to open request - (0x57) The parameter is incorrect."),
                            Failed("Buffer corruption detected in GetHttpHeaderValue()"), L"200",
                            Failed("WinHttp: Failed to send request - One or more errors were found in the "
                                   "certificate sent by the server.")}));
    // The payload comes from the one refresh that succeeded; the failed ones did not overwrite it.
    EXPECT_EQ(Payload("net"), "x");
}

}  // namespace
