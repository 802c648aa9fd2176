/*
 * Connects the registry file to a set of application codes. Load fills the shared JSONParser from
 * the file, and Read turns the document's registry array into codes. Write rebuilds the document
 * from a set and hands its serialized text to FileIO. Load must run before Read for the file's
 * content to be seen.
 */
#include "registrar/JSONReferenceProvider.h"

#include <vector>

namespace Zentra::Registrar {

namespace {
// The root member holding the array, and the key inside each element.
constexpr const char* kRegistry = "registry";
constexpr const char* kAppCode = "appcode";
}  // namespace

JSONReferenceProvider::JSONReferenceProvider(std::shared_ptr<JSONParser> document, std::shared_ptr<FileIO> files,
                                             std::wstring path)
    : document_(std::move(document)),
      files_(std::move(files)),
      path_(path.empty() ? L"appregistry.json" : std::move(path)) {}

JSONReferenceProvider::~JSONReferenceProvider() = default;

bool JSONReferenceProvider::Load() {
    if (!files_->Exists(path_)) return true;  // no registry yet
    FilePtr file = files_->Open(path_, "rb");
    return file != nullptr && document_->ParseFile(file.get());
}

bool JSONReferenceProvider::Read(AppCodeSet& codes) {
    try {
        if (document_->IsEmpty()) return true;
        std::vector<std::wstring> list;
        if (!document_->ReadArrayStrings(kRegistry, kAppCode, list)) return false;
        // Codes are added to whatever `codes` already holds; nothing is cleared first.
        codes.insert(list.begin(), list.end());
        return true;
    } catch (...) {
        return false;
    }
}

bool JSONReferenceProvider::Write(const AppCodeSet& codes) {
    try {
        // Every member the loaded file had is dropped, not only "registry".
        document_->RemoveAllMembers();
        for (const auto& code : codes) document_->AppendToArray(kRegistry, kAppCode, code);
        return files_->WriteAtomically(path_, document_->Serialize());
    } catch (...) {
        return false;
    }
}

}  // namespace Zentra::Registrar
