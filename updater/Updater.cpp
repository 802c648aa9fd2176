/*
 * Runs update files. Initialize builds the shared substitution manager along with the precondition
 * and command managers. Update downloads a file and may check its signature, while ProcessBuffer
 * takes a file from memory; both pass it through ProcessParsed to Process, which walks the UPDATE
 * elements, tests their preconditions and executes their commands. depth_ counts nested runs,
 * because the REDIRECT handler calls Update on this same object, and the observer, when set, is
 * told of each step.
 */
#include "updater/Updater.h"

#include <vector>

#include "support/crypto/SignatureCheck.h"
#include "updater/BuiltInSubstitutions.h"
#include "updater/Conversions.h"
#include "updater/DownloadFile.h"
#include "updater/RedirectHandler.h"
#include "updater/UpdaterLog.h"
#include "updater/XMLParser.h"

namespace NBoot::NXmlUpdater {
namespace {

// Counts one run in progress for as long as it lives.
class RunDepth {
public:
    // The destructor undoes the increment on every exit from Update or ProcessBuffer, including a
    // throw, so depth_ returns to its value from before the run.
    explicit RunDepth(int& depth) : depth_(depth) { ++depth_; }
    ~RunDepth() { --depth_; }
    RunDepth(const RunDepth&) = delete;
    RunDepth& operator=(const RunDepth&) = delete;

private:
    int& depth_;
};

}  // namespace

CUpdater::CUpdater(UpdaterOptions options) : options_(std::move(options)), substitutions_(MakeSubstitutionManager()) {}

CUpdater::~CUpdater() = default;

bool CUpdater::Initialize(IEventReporter* reporter, bool verify) {
    try {
        // Both managers are released first, so if anything below throws, preconditions_ or
        // commands_ stays null and Update and ProcessBuffer answer false.
        commands_.reset();
        preconditions_.reset();
        // Replacing the manager discards every variable and every type added through
        // AddSubstitution, so those must be set again after each Initialize.
        substitutions_ = MakeSubstitutionManager();
        preconditions_ = std::make_unique<CPreconditionManager>(substitutions_, options_.random);
        commands_ = std::make_unique<CCommandManager>(substitutions_, reporter);
        // An observer set before Initialize carries over to the new command manager.
        commands_->SetObserver(observer_);
        verify_ = verify;
        // The handler holds this updater, so each REDIRECT nests a run that counts against
        // kMaxRunDepth.
        if (!commands_->RegisterCommand(L"REDIRECT", std::make_unique<CRedirectHandler>(*this))) {
            UPD_LOG(kUpdaterLevelFailure, L"failed to register redirect command");
            return false;
        }
        return true;
    } catch (...) {
        UPD_LOG(kUpdaterLevelFailure, L"failed to initialize the updater");
        return false;
    }
}

void CUpdater::SetObserver(IUpdateObserver* observer) {
    observer_ = observer;
    if (commands_) commands_->SetObserver(observer);
}

bool CUpdater::SetVariable(const std::wstring& name, const std::wstring& value) {
    return substitutions_->SetVariable(name, value);
}

bool CUpdater::GetVariable(const std::wstring& name, std::wstring& value) {
    return substitutions_->GetVariable(name, value);
}

bool CUpdater::Update(const std::wstring& url, std::int32_t& returnCode) {
    // returnCode is zeroed first, so a run that ends without EXIT reports 0.
    returnCode = 0;
    if (!preconditions_ || !commands_) return false;
    // The outermost run is depth 1, so at most 16 files are processed at once and a REDIRECT at
    // depth 16 is refused.
    if (depth_ >= kMaxRunDepth) {
        UPD_LOG(kUpdaterLevelFailure, L"Update files nested too deeply (%d), not fetching %s", depth_, url);
        return false;
    }
    RunDepth run(depth_);
    if (observer_ != nullptr) observer_->OnDocument(url, depth_);
    bool result = false;
    try {
        std::vector<std::uint8_t> data;
        NHttp::NDownloadFile::DownloadProgress progress;
        if (observer_ != nullptr) {
            progress = [this, &url](std::uint64_t received, std::uint64_t total) {
                observer_->OnDownloadProgress(url, received, total);
            };
        }
        // A failed or empty download leaves result false, with no log entry made here.
        if (NHttp::NDownloadFile::From(url, data, progress) && !data.empty()) {
            std::size_t length = data.size();
            // length starts as the full size and is passed by reference; ProcessParsed then reads
            // only the length that VerifySignature leaves.
            if (verify_ && !NSignatureCheck::VerifySignature(data.data(), data.size(), length)) {
                UPD_LOG(kUpdaterLevelFailure, L"Signature check failed for %s", url);
            } else {
                result = ProcessParsed(data.data(), length, returnCode);
            }
        }
    } catch (...) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to process %s", url);
        result = false;
    }
    // After the depth check, OnDocumentEnd follows on every path and is paired with an OnDocument
    // call at the same depth.
    if (observer_ != nullptr) observer_->OnDocumentEnd(depth_, result);
    return result;
}

bool CUpdater::ProcessBuffer(const std::uint8_t* bytes, std::size_t length, std::int32_t& returnCode) {
    returnCode = 0;
    if (!preconditions_ || !commands_) return false;
    if (depth_ >= kMaxRunDepth) {
        UPD_LOG(kUpdaterLevelFailure, L"Update files nested too deeply (%d), not fetching %s", depth_,
                std::wstring(L"(buffer)"));
        return false;
    }
    RunDepth run(depth_);
    if (observer_ != nullptr) observer_->OnDocument(L"", depth_);
    bool result = false;
    try {
        result = ProcessParsed(bytes, length, returnCode);
    } catch (...) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to process the update file");
    }
    if (observer_ != nullptr) observer_->OnDocumentEnd(depth_, result);
    return result;
}

bool CUpdater::ProcessParsed(const std::uint8_t* bytes, std::size_t length, std::int32_t& returnCode) {
    XMLParser parser;
    if (!parser.ParseBuffer(bytes, length)) return false;
    return Process(parser, returnCode);
}

bool CUpdater::Process(const XMLParser& document, std::int32_t& returnCode) {
    // UPDATEARRAY must be a direct child of the document node; without it, nothing runs.
    const XMLParser::Node* array = XMLParser::FirstChild(document.Document(), "UPDATEARRAY");
    if (array == nullptr) {
        UPD_LOG(kUpdaterLevelFailure, L"Malformed XML, no UPDATEARRAY element");
        return false;
    }
    std::size_t index = 0;
    for (const auto* update = XMLParser::FirstChild(array, "UPDATE"); update != nullptr;
         update = XMLParser::NextSibling(update, "UPDATE")) {
        if (observer_ != nullptr) observer_->OnUpdate(++index);

        bool satisfied = true;
        if (const auto* preconditions = XMLParser::FirstChild(update, "PRECONDITIONARRAY")) {
            for (const auto* p = XMLParser::FirstChild(preconditions, "PRECONDITION"); p != nullptr;
                 p = XMLParser::NextSibling(p, "PRECONDITION")) {
                AttributeMap attributes = XMLParser::Attributes(p);
                // The element's text overrides any Value attribute, so <PRECONDITION
                // Value="a">b</PRECONDITION> is tested with "b".
                attributes.insert_or_assign(L"Value", XMLParser::Text(p));
                const auto type = FindAttribute(attributes, L"Type");
                if (!type) {
                    UPD_LOG(kUpdaterLevelFailure, L"XML precondition failed - no Type specified");
                    // A missing Type ends the whole run, not just this UPDATE, and later UPDATEs
                    // are never examined.
                    return false;
                }
                satisfied = preconditions_->IsPreconditionSatisfied(*type, attributes);
                if (observer_ != nullptr) observer_->OnPrecondition(attributes, satisfied, *substitutions_);
                if (!satisfied) break;
            }
        }
        // An UPDATE with no PRECONDITIONARRAY counts as satisfied.
        if (!satisfied) continue;

        const auto* commands = XMLParser::FirstChild(update, "UPDATECOMMANDS");
        for (const auto* c = XMLParser::FirstChild(commands); c != nullptr; c = XMLParser::NextSibling(c)) {
            const std::wstring name = XMLParser::Name(c);
            AttributeMap attributes = XMLParser::Attributes(c);
            // CMD is set from the element name and overrides any CMD attribute, so it matches the
            // name passed to Execute.
            attributes.insert_or_assign(L"CMD", name);
            if (name == L"EXIT") {
                auto code = FindAttribute(attributes, L"ReturnCode");
                if (!code) {
                    UPD_LOG(kUpdaterLevelFailure, L"Couldn't find the ReturnCode attribute of EXIT command");
                    return false;
                }
                // ReturnCode is substituted before it is parsed: with variable code set to "3",
                // "[code]" becomes "3" and returnCode becomes 3.
                if (!substitutions_->Substitute(*code)) {
                    UPD_LOG(kUpdaterLevelFailure, L"Unable to substitute the return code");
                    return false;
                }
                const auto number = TryParseInt32(*code);
                if (!number) {
                    UPD_LOG(kUpdaterLevelFailure, L"Unable to convert ReturnCode into int");
                    return false;
                }
                returnCode = *number;
                if (observer_ != nullptr) observer_->OnExit(*number);
                // EXIT ends the run at once, and later commands and UPDATEs are skipped.
                return true;
            }
            const bool run = observer_ == nullptr || observer_->OnCommand(name, attributes, *substitutions_);
            // A command the observer holds back counts as succeeded, so the run continues.
            const bool succeeded = !run || commands_->Execute(name, attributes);
            if (observer_ != nullptr) observer_->OnCommandResult(name, run, succeeded);
            if (!succeeded) {
                UPD_LOG(kUpdaterLevelFailure, L"XML command (%s) failed", name);
                return false;
            }
        }
    }
    return true;
}

}  // namespace NBoot::NXmlUpdater
