// The attributes of one update-file element as the handlers receive them: name to value, both
// as written (case-sensitive names; a later attribute of the same name replaces an earlier one).
// Preconditions also find the element's text under "Value", commands their element name under
// "CMD". A plain value type; one thread at a time.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace NBoot::NXmlUpdater {

using AttributeMap = std::map<std::wstring, std::wstring>;

// The attribute's value, or nothing when the element did not have it.
inline std::optional<std::wstring> FindAttribute(const AttributeMap& attributes, const std::wstring& name) {
    const auto it = attributes.find(name);
    if (it == attributes.end()) return std::nullopt;
    return it->second;
}

}  // namespace NBoot::NXmlUpdater
