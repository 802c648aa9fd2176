/*
 * Implements a script engine over JavaScriptCore behind IActiveScript and IActiveScriptParse64,
 * with the class factory and class-object registration that let callers create it. JscEngine owns
 * an EngineState, also handed to the script dispatches it makes. InitNew creates the context group
 * and context and builds the bridge; AddNamedItem and ParseScriptText feed it, and a move to
 * started or connected runs the text queued before. Each parsed text is syntax-checked first, and
 * accepted text is kept in EngineState::sources and run under the URL scriptN, so a later error
 * leads back to its line. Errors reach the site's OnScriptError through ReportException, which
 * finds a column for syntax errors by re-checking prefixes of the rejected text.
 */
#include "platform/scripting/JscEngine.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/ComObject.h"
#include "platform/scripting/JscBridge.h"
#include "platform/text/Utf.h"

// Exported by JavaScriptCore without a public header: a watchdog that asks `callback` whether to
// stop a script that has run for `limit` seconds (and re-arms when it answers false).
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
// The engine uses this limit as a repeating interrupt check: the callback re-arms it each time it
// lets a script go on.
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* context);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
}

namespace Lodestar::Scripting {
namespace {

// How long a script runs before the watchdog asks ShouldTerminate; an interrupt request made
// meanwhile takes effect only at that check.
constexpr double kInterruptCheckSeconds = 0.1;

// The error record handed to the site's OnScriptError.
class ScriptError final : public Com::ComObject<IActiveScriptError> {
public:
    // Line and column are stored as the site expects them, both counted from 0; ReportException
    // converts from JavaScriptCore's 1-based values.
    ScriptError(std::wstring description, std::wstring source, ULONG line, LONG column, std::wstring lineText)
        : description_(std::move(description)),
          source_(std::move(source)),
          line_(line),
          column_(column),
          lineText_(std::move(lineText)) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_INVALIDARG;
        if (iid == IID_IUnknown || iid == IID_IActiveScriptError) {
            *out = static_cast<IActiveScriptError*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetExceptionInfo(EXCEPINFO* info) override {
        if (info == nullptr) return E_POINTER;
        *info = EXCEPINFO{};
        info->bstrSource = SysAllocString(source_.c_str());
        info->bstrDescription = SysAllocString(description_.c_str());
        // Marks the error as already reported through the site.
        info->scode = SCRIPT_E_REPORTED;
        return S_OK;
    }
    HRESULT GetSourcePosition(DWORD* context, ULONG* line, LONG* column) override {
        // The context is always 0 because ParseScriptText ignores the caller's source context
        // cookie.
        if (context) *context = 0;
        if (line) *line = line_;
        if (column) *column = column_;
        return S_OK;
    }
    HRESULT GetSourceLineText(BSTR* text) override {
        if (text == nullptr) return E_POINTER;
        *text = SysAllocString(lineText_.c_str());
        return *text ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~ScriptError() override = default;
    std::wstring description_, source_;
    ULONG line_;
    LONG column_;
    std::wstring lineText_;
};

// Returns 0 both when the property is missing and when it is not a number, so callers read 0 as
// "no line" or "no column".
double NumberProperty(JSContextRef ctx, JSObjectRef object, const char* name) {
    JSValueRef v = JSObjectGetProperty(ctx, object, JsString(name).get(), nullptr);
    return v && JSValueIsNumber(ctx, v) ? JSValueToNumber(ctx, v, nullptr) : 0;
}

// Empty when the property is missing or not a string, so the caller can fall back to the
// exception's own text.
std::wstring StringProperty(JSContextRef ctx, JSObjectRef object, const char* name) {
    JSValueRef v = JSObjectGetProperty(ctx, object, JsString(name).get(), nullptr);
    if (v == nullptr || !JSValueIsString(ctx, v)) return {};
    const JsString text(JSValueToStringCopy(ctx, v, nullptr));
    return text ? ToWide(text.get()) : std::wstring();
}

std::wstring LineOf(const std::u16string& source, ULONG line) {
    size_t start = 0;
    for (ULONG i = 0; i < line; ++i) {
        start = source.find(u'\n', start);
        if (start == std::u16string::npos) return {};
        ++start;
    }
    size_t end = source.find(u'\n', start);
    std::u16string_view text(source.data() + start, (end == std::u16string::npos ? source.size() : end) - start);
    if (!text.empty() && text.back() == u'\r') text.remove_suffix(1);
    return Text::Utf16ToWide(text);
}

// Index 0 gives "script0"; SourceOf reverses this mapping.
std::u16string SourceUrl(std::size_t index) { return u"script" + Text::WideToUtf16(std::to_wstring(index)); }

// The parsed text an error came from, by the source URL it ran under; null when unknown.
const EngineState::SourceText* SourceOf(const EngineState& state, const std::wstring& url) {
    // Needs at least one digit after the six-letter prefix, so "script" alone and any other URL
    // give null.
    if (url.size() <= 6 || url.compare(0, 6, L"script") != 0) return nullptr;
    std::size_t index = 0;
    for (std::size_t i = 6; i < url.size(); ++i) {
        // Stopping once the number already exceeds the count of sources keeps a long digit run
        // from overflowing index; with 20 sources "script12" gives sources[12], "script1x" gives
        // null.
        if (url[i] < L'0' || url[i] > L'9' || index > state.sources.size()) return nullptr;
        index = index * 10 + static_cast<std::size_t>(url[i] - L'0');
    }
    return index < state.sources.size() ? &state.sources[index] : nullptr;
}

// The line `line` (counted from 0 over the whole script) of `piece`, or empty.
std::wstring LineOf(const EngineState::SourceText* piece, ULONG line) {
    if (piece == nullptr || line < piece->startingLine) return {};
    return LineOf(piece->text, line - piece->startingLine);
}

// The syntax check's verdict on `source`: empty when valid, else the message and 1-based line.
std::pair<std::wstring, double> SyntaxVerdict(JSContextRef ctx, std::u16string_view source, int firstLine) {
    JSValueRef exception = nullptr;
    // firstLine makes the reported line count over the whole script, matching what ReportException
    // and SyntaxErrorColumn compare against.
    if (JSCheckScriptSyntax(ctx, JsString(source).get(), nullptr, firstLine, &exception)) return {};
    if (exception == nullptr || !JSValueIsObject(ctx, exception)) return {L"?", 0};
    JSObjectRef error = JSValueToObject(ctx, exception, nullptr);
    return {StringProperty(ctx, error, "message"), NumberProperty(ctx, error, "line")};
}

// JavaScriptCore's syntax errors name a line but no column. The column is found from what the
// parser does report: the shortest prefix of the text that fails with the same message on the same
// line ends with the offending token (the parser reads from left to right and stops at the first
// token it cannot take). The column is where that token starts: the token the message quotes
// ("Unexpected token ';'"), else the prefix's last character. An error about the end of the text
// points past the end of its line. Counted from 0; 0 when the line cannot be found.
LONG SyntaxErrorColumn(JSContextRef ctx, const EngineState::SourceText& piece, const std::wstring& message,
                       double reportedLine) {
    const std::u16string& text = piece.text;
    // JavaScriptCore counts lines from 1, startingLine from 0.
    const int firstLine = static_cast<int>(piece.startingLine) + 1;
    // A reported line before the piece starts cannot be located in its text.
    if (reportedLine < firstLine) return 0;
    std::size_t lineStart = 0;
    for (int i = firstLine; i < static_cast<int>(reportedLine); ++i) {
        lineStart = text.find(u'\n', lineStart);
        if (lineStart == std::u16string::npos) return 0;
        ++lineStart;
    }
    std::size_t lineEnd = text.find(u'\n', lineStart);
    if (lineEnd == std::u16string::npos) lineEnd = text.size();
    std::size_t visibleEnd = lineEnd;
    if (visibleEnd > lineStart && text[visibleEnd - 1] == u'\r') --visibleEnd;
    // End-of-text messages quote no token; the column is the length of the line without its
    // carriage return.
    if (message.rfind(L"Unexpected end of script", 0) == 0 || message.rfind(L"Unexpected EOF", 0) == 0) {
        return static_cast<LONG>(visibleEnd - lineStart);
    }
    const auto same = [&](std::size_t end) {
        const auto verdict = SyntaxVerdict(ctx, std::u16string_view(text).substr(0, end), firstLine);
        return verdict.first == message && verdict.second == reportedLine;
    };
    // If even the text up to this line's end does not reproduce the same verdict, the
    // shortest-prefix search has no valid upper bound.
    if (!same(lineEnd)) return 0;
    std::size_t low = lineStart, high = lineEnd;  // same(high) holds; find the smallest such end
    // Binary search over prefix ends, relying on the verdict staying the same for every prefix
    // longer than the first failing one.
    while (low + 1 < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (same(middle)) {
            high = middle;
        } else {
            low = middle;
        }
    }
    // Example: for the line "var x = ;" with "Unexpected token ';'", high ends just after ';' at
    // index 9, the quoted ';' matches the text before it, and the column is 8.
    std::size_t start = high - 1;
    const std::size_t open = message.find(L'\'');
    const std::size_t close = message.rfind(L'\'');
    if (open != std::wstring::npos && close > open + 1) {
        const std::u16string token = Text::WideToUtf16(message.substr(open + 1, close - open - 1));
        // The quoted token is used only when it fits in the line and the prefix really ends with
        // it; otherwise the prefix's last character stands.
        if (token.size() <= high - lineStart && text.compare(high - token.size(), token.size(), token) == 0) {
            start = high - token.size();
        }
    }
    return static_cast<LONG>(start - lineStart);
}

// Asked by JavaScriptCore's watchdog once a script has run for kInterruptCheckSeconds. The watchdog
// asks only once per limit, so a script that may go on sets the limit again for the next check.
bool ShouldTerminate(JSContextRef, void* context) {
    auto* state = static_cast<EngineState*>(context);
    // Exchanging clears the flag, so one interrupt request stops one script and the next starts
    // clean.
    if (state->interrupt.exchange(false)) return true;
    // Re-arms the one-shot watchdog so the script is asked again after another interval.
    JSContextGroupSetExecutionTimeLimit(state->group, kInterruptCheckSeconds, ShouldTerminate, state);
    return false;
}

class JscEngine final : public Com::ComObject<IActiveScript, IActiveScriptParse64> {
public:
    JscEngine() : state_(std::make_shared<EngineState>()) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_INVALIDARG;
        if (iid == IID_IUnknown || iid == IID_IActiveScript) {
            *out = static_cast<IActiveScript*>(this);
        } else if (iid == IID_IActiveScriptParse64) {
            *out = static_cast<IActiveScriptParse64*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    HRESULT SetScriptSite(IActiveScriptSite* site) override {
        if (site == nullptr) return E_POINTER;
        // The site can be set once, and not after Close.
        if (state_->site || state_->closed) return E_UNEXPECTED;
        state_->site = Com::ComPtr<IActiveScriptSite>(site);
        return S_OK;
    }
    HRESULT GetScriptSite(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (!state_->site) return S_FALSE;
        return state_->site->QueryInterface(iid, out);
    }

    HRESULT InitNew() override {
        // InitNew may run once per engine, and not after Close.
        if (state_->closed || state_->context) return E_UNEXPECTED;
        state_->group = JSContextGroupCreate();
        state_->context = JSGlobalContextCreateInGroup(state_->group, nullptr);
        if (state_->context == nullptr || !InitBridge(*state_)) return E_FAIL;
#if !defined(__SANITIZE_THREAD__)
        // (Not under ThreadSanitizer, which holds back the signals the watchdog sends to the script
        // thread: JavaScriptCore's signal thread would wait for them for ever.)
        JSContextGroupSetExecutionTimeLimit(state_->group, kInterruptCheckSeconds, ShouldTerminate, state_.get());
#endif
        ChangeState(SCRIPTSTATE_INITIALIZED);
        return S_OK;
    }

    HRESULT SetScriptState(SCRIPTSTATE next) override {
        if (state_->closed || state_->context == nullptr) return E_UNEXPECTED;
        switch (next) {
        case SCRIPTSTATE_STARTED:
        case SCRIPTSTATE_CONNECTED:
        case SCRIPTSTATE_DISCONNECTED:
        case SCRIPTSTATE_INITIALIZED:
            break;
        default:
            return E_INVALIDARG;
        }
        const bool running = next == SCRIPTSTATE_STARTED || next == SCRIPTSTATE_CONNECTED;
        ChangeState(next);
        // The site hears the new state before queued texts run under it; initialized and
        // disconnected only record the state.
        if (running) RunPending();
        return S_OK;
    }
    HRESULT GetScriptState(SCRIPTSTATE* state) override {
        if (state == nullptr) return E_POINTER;
        *state = scriptState_;
        return S_OK;
    }

    HRESULT Close() override {
        if (state_->closed) return S_OK;
        // The site hears the closed state while it is still held; an engine never initialized
        // sends no notice.
        if (state_->context) ChangeState(SCRIPTSTATE_CLOSED);
        state_->closed = true;
        // Queued texts never run once closed.
        pending_.clear();
        // Runs while the context still exists so the bridge can unprotect its values and cut
        // native holders loose before their objects are finalized.
        ShutdownBridge(*state_);
        // No watchdog while the context and its heap are torn down (nothing is left to interrupt).
        if (state_->group) JSContextGroupClearExecutionTimeLimit(state_->group);
        if (state_->context) {
            JSGlobalContextRelease(state_->context);  // finalizes every script object
            state_->context = nullptr;
        }
        if (state_->group) {
            JSContextGroupRelease(state_->group);
            state_->group = nullptr;
        }
        // Released after the context, whose release finalizes the objects made from these classes.
        for (JSClassRef c : {state_->nativeClass, state_->methodClass, state_->itemClass})
            if (c) JSClassRelease(c);
        state_->nativeClass = state_->methodClass = state_->itemClass = nullptr;
        // Dropped last, so nothing after this point can report to the site.
        state_->site.reset();
        return S_OK;
    }

    HRESULT AddNamedItem(LPCOLESTR name, DWORD) override {
        if (name == nullptr) return E_INVALIDARG;
        if (state_->closed || state_->context == nullptr) return E_UNEXPECTED;
        try {
            // Allocation failures inside the bridge surface as out of memory rather than escaping
            // the COM boundary.
            return DefineNamedItem(*state_, name) ? S_OK : E_FAIL;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT GetScriptDispatch(LPCOLESTR itemName, IDispatch** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // Only the global object is exposed; asking by item name is refused.
        if (itemName != nullptr) return E_INVALIDARG;
        if (state_->closed || state_->context == nullptr) return E_UNEXPECTED;
        return MakeScriptDispatch(state_, JSContextGetGlobalObject(state_->context), out);
    }

    HRESULT InterruptScriptThread(SCRIPTTHREADID, const EXCEPINFO*, DWORD) override {
        // Only sets the flag; the running script stops at the next watchdog check, and the thread
        // id and exception info are ignored.
        state_->interrupt.store(true);
        return S_OK;
    }

    HRESULT ParseScriptText(LPCOLESTR code, LPCOLESTR, IUnknown*, LPCOLESTR, ULONGLONG, ULONG startingLine, DWORD,
                            VARIANT* result, EXCEPINFO*) override {
        if (code == nullptr) return E_POINTER;
        if (state_->closed || state_->context == nullptr) return E_UNEXPECTED;
        if (result) VariantInit(result);
        try {
            EngineState::SourceText piece{Text::WideToUtf16(code), startingLine};
            JSValueRef exception = nullptr;
            const bool valid = JSCheckScriptSyntax(state_->context, JsString(piece.text).get(), nullptr,
                                                   static_cast<int>(startingLine) + 1, &exception);
            if (!valid) {
                // The rejected text never enters sources, so it is passed directly for the column
                // search and quoted line.
                ReportException(*state_, exception, &piece);
                return SCRIPT_E_REPORTED;
            }
            state_->sources.push_back(std::move(piece));
            // This index is both the queue entry and the N of the scriptN URL the text runs under.
            const std::size_t index = state_->sources.size() - 1;
            if (scriptState_ == SCRIPTSTATE_STARTED || scriptState_ == SCRIPTSTATE_CONNECTED) {
                // Runs at once when the engine is already running; otherwise the text waits for
                // SetScriptState.
                return Run(index, result) ? S_OK : SCRIPT_E_REPORTED;
            }
            pending_.push_back(index);
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

private:
    // Close is idempotent through the closed flag, so an explicit Close followed by release does
    // no double teardown.
    ~JscEngine() override { Close(); }

    void ChangeState(SCRIPTSTATE next) {
        // Repeated moves to the same state send no duplicate notice to the site.
        if (scriptState_ == next) return;
        scriptState_ = next;
        if (state_->site) state_->site->OnStateChange(next);
    }

    void RunPending() {
        std::vector<std::size_t> queued;
        // Taking the whole queue first leaves pending_ empty while its texts run, so each queued
        // text runs once even if a script re-enters SetScriptState.
        queued.swap(pending_);
        // A failing text does not stop the rest; Run has already reported its error to the site.
        for (std::size_t index : queued) Run(index, nullptr);
    }

    bool Run(std::size_t index, VARIANT* result) {
        // Brackets the run so the site learns about the outermost entry into script.
        ScriptEntry entry(*state_);
        // Copied: the script may parse more text while it runs.
        const EngineState::SourceText piece = state_->sources[index];
        JSValueRef exception = nullptr;
        JSValueRef value =
            JSEvaluateScript(state_->context, JsString(piece.text).get(), nullptr, JsString(SourceUrl(index)).get(),
                             static_cast<int>(piece.startingLine) + 1, &exception);
        // The error is reported to the site here, so ParseScriptText returns SCRIPT_E_REPORTED
        // rather than details.
        if (exception) {
            ReportException(*state_, exception);
            return false;
        }
        // A conversion failure leaves the result variant empty but the run still counts as
        // successful.
        if (result) JsToVariant(*state_, value, result, &exception);
        return true;
    }

    std::shared_ptr<EngineState> state_;
    SCRIPTSTATE scriptState_ = SCRIPTSTATE_UNINITIALIZED;
    std::vector<std::size_t> pending_;  // indexes into state_->sources
};

class EngineFactory final : public Com::ComObject<IClassFactory> {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_INVALIDARG;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // Aggregation is refused.
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return CreateJscEngine(iid, out);
    }
    // Locking is a no-op; the class table's own reference keeps the factory alive while
    // registered.
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ~EngineFactory() override = default;
};

}  // namespace

void ReportException(EngineState& state, JSValueRef exception, const EngineState::SourceText* rejected) {
    // Nothing is reported without a site or a live context.
    if (!state.site || state.context == nullptr) return;
    JSContextRef ctx = state.context;
    std::wstring description;
    ULONG line = 0;
    LONG column = 0;
    std::wstring source = L"JavaScript runtime error";
    const EngineState::SourceText* piece = rejected;
    if (exception && JSValueIsObject(ctx, exception)) {
        JSObjectRef error = JSValueToObject(ctx, exception, nullptr);
        description = StringProperty(ctx, error, "message");
        const std::wstring name = StringProperty(ctx, error, "name");
        if (name == L"SyntaxError") source = L"JavaScript compilation error";
        const double l = NumberProperty(ctx, error, "line");
        line = l >= 1 ? static_cast<ULONG>(l - 1) : 0;
        if (rejected != nullptr) {
            // Syntax errors carry no column, so one is found by re-checking the rejected text.
            column = SyntaxErrorColumn(ctx, *rejected, description, l);
        } else {
            const double c = NumberProperty(ctx, error, "column");  // counted from 1 where present
            column = c >= 1 ? static_cast<LONG>(c - 1) : 0;
            // The error's sourceURL selects which parsed text supplies the quoted line.
            piece = SourceOf(state, StringProperty(ctx, error, "sourceURL"));
        }
    }
    // Covers thrown values that are not error objects, such as a thrown number, by using their
    // string form.
    if (description.empty() && exception) {
        if (const JsString s(JSValueToStringCopy(ctx, exception, nullptr)); s) description = ToWide(s.get());
    }
    // A failure to build or deliver the record is swallowed so reporting never throws into the
    // engine.
    try {
        const auto error = Com::MakeComObject<ScriptError>(description, source, line, column, LineOf(piece, line));
        state.site->OnScriptError(error.get());
    } catch (...) {
    }
}

HRESULT CreateJscEngine(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    try {
        // QueryInterface gives the caller its reference; an unsupported iid leaves *object null
        // and returns E_NOINTERFACE.
        return Com::MakeComObject<JscEngine>()->QueryInterface(iid, object);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

ScriptEngineRegistration::ScriptEngineRegistration() {
    try {
        const auto factory = Com::MakeComObject<EngineFactory>();  // the class table keeps its own reference
        if (FAILED(CoRegisterClassObject(CLSID_JscScriptEngine, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                         &cookie_))) {
            // A cookie of 0 marks the factory as not registered, so the destructor skips revoking.
            cookie_ = 0;
        }
    } catch (...) {
        cookie_ = 0;
    }
}

ScriptEngineRegistration::~ScriptEngineRegistration() {
    if (cookie_ != 0) CoRevokeClassObject(cookie_);
}

}  // namespace Lodestar::Scripting
