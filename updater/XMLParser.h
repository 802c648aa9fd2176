// NBoot::XMLParser: parses an update file held in memory and lets the updater walk its elements
// by name.
//
// The document is text in UTF-8 (the multibyte encoding of the default locale on Linux) and ends
// at its first NUL byte. It must be valid UTF-8 as a whole; a leading byte-order mark is skipped.
// A copy is parsed in place by rapidxml with its default options: entities are translated (numeric
// ones to UTF-8), comments, declarations, processing instructions and the document type are
// skipped, and text that is not only white space becomes a data node. rapidxml works on the UTF-8
// bytes (it classifies characters by their low byte, which is exact only for bytes); names and
// values are handed out as wide text, each cut at its first NUL. Before rapidxml sees the text, a
// scan refuses documents whose elements nest deeper than kMaxDepth, so hostile input cannot
// exhaust the stack.
//
// Failures are logged to the updater log (level 1) and answered false: no input ("invalid input"),
// bytes that are not UTF-8 ("Unable to convert XML buffer into wide characters"), a document
// rapidxml or the depth scan refuses ("Unable to parse XML: %s" with the reason). The parser owns
// the document and the text; nodes stay valid until the next ParseBuffer or the parser's end.
// One thread at a time; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "updater/AttributeMap.h"

namespace NBoot {

class XMLParser {
public:
    using Node = rapidxml::xml_node<char>;
    static constexpr int kMaxDepth = 256;

    XMLParser();
    ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    bool ParseBuffer(const std::uint8_t* bytes, std::size_t length);

    // The document node (null before a successful parse).
    const Node* Document() const;
    // The first child of `node` named `name` (any child when `name` is null); null when none.
    static const Node* FirstChild(const Node* node, const char* name = nullptr);
    // The next sibling of `node` named `name` (any when `name` is null); null when none.
    static const Node* NextSibling(const Node* node, const char* name = nullptr);
    static std::wstring Name(const Node* node);
    // The text of an element: the value of its first child node, or "" without children.
    static std::wstring Text(const Node* node);
    // Every attribute of the element in document order, later ones replacing earlier ones.
    static NXmlUpdater::AttributeMap Attributes(const Node* node);

private:
    void Clear();

    std::vector<char> text_;
    std::unique_ptr<rapidxml::xml_document<char>> document_;
};

}  // namespace NBoot
