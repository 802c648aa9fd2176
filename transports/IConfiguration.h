// IConfiguration: one node of a sender's configuration tree: leaf values (name → text) and named
// child nodes. The transport plugin builds a root with the sections "dictionary" and "settings".
//
// Ownership: nodes are immutable after construction and shared through shared pointers.
// Threads: any; every getter returns a copy. Failure: an absent key is an empty text (GetValue) or
// a null pointer (GetSection), never an error.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace Zentra::Analytics {

class IConfiguration {
public:
    using Values = std::unordered_map<std::wstring, std::wstring>;
    using Sections = std::unordered_map<std::wstring, std::shared_ptr<IConfiguration>>;

    virtual std::wstring GetValue(const std::wstring& key) const = 0;
    virtual Values GetValues() const = 0;
    virtual std::shared_ptr<IConfiguration> GetSection(const std::wstring& key) const = 0;
    virtual Sections GetSections() const = 0;

protected:
    ~IConfiguration() = default;  // owned through shared pointers that know the concrete type
};

}  // namespace Zentra::Analytics
