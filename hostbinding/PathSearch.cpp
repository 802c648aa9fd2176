/*
 * Searches an ordered folder list for a file. findFilePath joins each folder with a backslash and
 * the file name, asks checkIfExists, which defers to the injected PathAPI, and stops at the first
 * hit. Folders are only ever appended, duplicates included, so anything added earlier is searched
 * first.
 */
#include "hostbinding/PathSearch.h"

#include "support/logging/Log.h"

namespace Zentra {
namespace {
constexpr const char* kFile = "PathSearch";
}

PathSearch::PathSearch(std::shared_ptr<PathAPI> api) : api_(api ? std::move(api) : std::make_shared<PathAPI>()) {}

// Returns a copy, so callers cannot change the list through it.
std::vector<std::wstring> PathSearch::getSearchPaths() { return folders_; }

void PathSearch::addSearchPaths(const std::vector<std::wstring>& folders) {
    folders_.insert(folders_.end(), folders.begin(), folders.end());
}

// A null pointer adds an empty folder entry instead of being dropped.
void PathSearch::addSearchPath(const wchar_t* folder) { folders_.emplace_back(folder != nullptr ? folder : L""); }

void PathSearch::addSearchPath(const std::wstring& folder) { folders_.push_back(folder); }

bool PathSearch::findFilePath(const std::wstring& fileName, std::wstring& folder) {
    LS_LOG_AT(ETWLogging::kLevelNormal, kFile, "Zentra::PathSearch::findFilePath",
              L"Entering findFilePath for file %ls", fileName);
    // Strict list order: the first folder holding the file wins. folder is written only on
    // success.
    for (const auto& candidate : folders_) {
        if (checkIfExists(candidate + L"\\" + fileName)) {
            folder = candidate;
            LS_LOG_AT(ETWLogging::kLevelNormal, kFile, "Zentra::PathSearch::findFilePath",
                      L"File found at path %ls. Returning success.", folder);
            return true;
        }
    }
    LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::PathSearch::findFilePath", L"File not found.");
    return false;
}

bool PathSearch::checkIfExists(const std::wstring& path) {
    LS_LOG_AT(ETWLogging::kLevelNormal, kFile, "Zentra::PathSearch::checkIfExists", L"Entering checkIfExists for %ls",
              path);
    const bool exists = api_->fileExists(path);
    if (exists) {
        LS_LOG_AT(ETWLogging::kLevelNormal, kFile, "Zentra::PathSearch::checkIfExists", L"File exists");
    } else {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::PathSearch::checkIfExists", L"File does not exist.");
    }
    return exists;
}

}  // namespace Zentra
