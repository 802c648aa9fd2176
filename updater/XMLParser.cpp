#include "updater/XMLParser.h"

#include <cstring>
#include <new>
#include <string_view>

#include "platform/text/Utf.h"
#include "updater/UpdaterLog.h"

namespace NBoot {
namespace {

using NXmlUpdater::kUpdaterLevelFailure;

bool StartsWith(const char* p, std::string_view prefix) {
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (p[i] != prefix[i]) return false;  // also stops at the terminating NUL
    return true;
}

// Skips to just past `terminator`; false when the text ends first.
bool SkipPast(const char*& p, std::string_view terminator) {
    for (; *p != 0; ++p) {
        if (StartsWith(p, terminator)) {
            p += terminator.size();
            return true;
        }
    }
    return false;
}

// The deepest element nesting of the text, following the constructs rapidxml recognises: comments,
// CDATA, processing instructions and declarations, the document type (with an internal subset in
// brackets), other "<!" markup, closing tags, and start tags whose attribute values may hold '>'.
// Where the two could disagree, this scan counts deeper, never shallower. Returns as soon as
// `limit` is passed.
int MaxDepth(const char* p, int limit) {
    int depth = 0;
    int deepest = 0;
    while (*p != 0) {
        if (*p != '<') {
            ++p;
            continue;
        }
        if (StartsWith(p, "<!--")) {
            p += 4;
            if (!SkipPast(p, "-->")) break;
        } else if (StartsWith(p, "<![CDATA[")) {
            p += 9;
            if (!SkipPast(p, "]]>")) break;
        } else if (StartsWith(p, "<?")) {
            p += 2;
            if (!SkipPast(p, "?>")) break;
        } else if (StartsWith(p, "<!")) {
            // The document type or other markup: to the '>' outside brackets.
            int brackets = 0;
            for (p += 2; *p != 0; ++p) {
                if (*p == '[') ++brackets;
                if (*p == ']' && brackets > 0) --brackets;
                if (*p == '>' && brackets == 0) break;
            }
            if (*p == 0) break;
            ++p;
        } else if (StartsWith(p, "</")) {
            if (depth > 0) --depth;
            p += 2;
            if (!SkipPast(p, ">")) break;
        } else {
            // A start tag: to its '>' outside quoted attribute values; "/>" closes it at once.
            char quote = 0;
            char previous = 0;
            for (++p; *p != 0; ++p) {
                if (quote != 0) {
                    if (*p == quote) quote = 0;
                } else if (*p == '"' || *p == '\'') {
                    quote = *p;
                } else if (*p == '>') {
                    break;
                }
                previous = *p;
            }
            if (*p == 0) break;
            ++p;
            if (previous != '/' && ++depth > deepest) {
                deepest = depth;
                if (deepest > limit) return deepest;
            }
        }
    }
    return deepest;
}

// Wide text of a rapidxml string, cut at its first NUL (a "&#0;" entity can put one inside).
std::wstring Wide(const char* text, std::size_t size) {
    const void* nul = std::memchr(text, 0, size);
    if (nul != nullptr) size = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
    return Lodestar::Text::Utf8ToWide(std::string_view(text, size));
}

}  // namespace

XMLParser::XMLParser() = default;
XMLParser::~XMLParser() = default;

void XMLParser::Clear() {
    document_.reset();
    text_.clear();
}

bool XMLParser::ParseBuffer(const std::uint8_t* bytes, std::size_t length) {
    Clear();
    if (bytes == nullptr) {
        UPD_LOG(kUpdaterLevelFailure, L"invalid input");
        return false;
    }
    try {
        const void* nul = std::memchr(bytes, 0, length);
        const std::size_t used =
            nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes) : length;
        const std::string_view content(reinterpret_cast<const char*>(bytes), used);
        if (!Lodestar::Text::TryUtf8ToWide(content)) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to convert XML buffer into wide characters");
            return false;
        }
        text_.assign(content.begin(), content.end());
        text_.push_back('\0');

        if (MaxDepth(text_.data(), kMaxDepth) > kMaxDepth) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to parse XML: %s", std::wstring(L"elements nested too deeply"));
            Clear();
            return false;
        }
        document_ = std::make_unique<rapidxml::xml_document<char>>();
        document_->parse<rapidxml::parse_default>(text_.data());
        return true;
    } catch (const rapidxml::parse_error& error) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to parse XML: %s", Lodestar::Text::Utf8ToWide(error.what()));
    } catch (const std::bad_alloc&) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to parse XML: %s", std::wstring(L"out of memory"));
    } catch (...) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to parse XML: %s", std::wstring(L"unexpected failure"));
    }
    Clear();
    return false;
}

const XMLParser::Node* XMLParser::Document() const { return document_.get(); }

const XMLParser::Node* XMLParser::FirstChild(const Node* node, const char* name) {
    return node != nullptr ? node->first_node(name) : nullptr;
}

const XMLParser::Node* XMLParser::NextSibling(const Node* node, const char* name) {
    return node != nullptr ? node->next_sibling(name) : nullptr;
}

std::wstring XMLParser::Name(const Node* node) {
    return node != nullptr ? Wide(node->name(), node->name_size()) : std::wstring();
}

std::wstring XMLParser::Text(const Node* node) {
    const Node* first = FirstChild(node);
    return first != nullptr ? Wide(first->value(), first->value_size()) : std::wstring();
}

NXmlUpdater::AttributeMap XMLParser::Attributes(const Node* node) {
    NXmlUpdater::AttributeMap attributes;
    if (node == nullptr) return attributes;
    for (const auto* a = node->first_attribute(); a != nullptr; a = a->next_attribute())
        attributes.insert_or_assign(Wide(a->name(), a->name_size()), Wide(a->value(), a->value_size()));
    return attributes;
}

}  // namespace NBoot
