/*
 * Keeps one rapidjson document behind Impl and edits it in the shape the app registry uses.
 * ParseFile reads the whole file into memory and lets AutoUTF detect its encoding. It then streams
 * the reader's events through DepthLimitedHandler into a fresh document, which replaces the held
 * one only when the parse succeeds. The read and edit methods look only at the root object and its
 * named array of one-member objects.
 */
#include "registrar/JSONParser.h"

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/text/Utf.h"

namespace Zentra::Registrar {

// Impl keeps rapidjson out of the header; a default document is a null value, so IsEmpty is true
// before any parse.
struct JSONParser::Impl {
    rapidjson::Document doc;
};

namespace {

// Hands the reader's events to the document while counting how deeply arrays and objects nest;
// refusing the next level beyond kMaxDepth stops the parse. The reader runs iteratively, so
// neither the depth scan nor the parse uses the call stack for nesting.
class DepthLimitedHandler {
public:
    explicit DepthLimitedHandler(rapidjson::Document& doc) : doc_(doc) {}

    bool Null() { return doc_.Null(); }
    bool Bool(bool b) { return doc_.Bool(b); }
    bool Int(int i) { return doc_.Int(i); }
    bool Uint(unsigned i) { return doc_.Uint(i); }
    bool Int64(int64_t i) { return doc_.Int64(i); }
    bool Uint64(uint64_t i) { return doc_.Uint64(i); }
    bool Double(double d) { return doc_.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return doc_.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return doc_.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return doc_.Key(s, n, copy); }
    // A refused level never reaches the document, so the document never gets a start without its
    // end.
    bool StartObject() { return Enter() && doc_.StartObject(); }
    bool EndObject(rapidjson::SizeType members) {
        --depth_;
        return doc_.EndObject(members);
    }
    bool StartArray() { return Enter() && doc_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) {
        --depth_;
        return doc_.EndArray(elements);
    }

private:
    // Example: the outermost array makes depth 1; a value nested 65 levels deep makes 65 >
    // kMaxDepth, so this returns false and the reader reports a parse error.
    bool Enter() { return ++depth_ <= JSONParser::kMaxDepth; }

    rapidjson::Document& doc_;
    int depth_ = 0;
};

}  // namespace

JSONParser::JSONParser() : impl_(std::make_unique<Impl>()) {}
JSONParser::~JSONParser() = default;

bool JSONParser::ParseFile(std::FILE* file) {
    if (file == nullptr) return false;
    try {
        std::string bytes;
        char buffer[4096];
        // The loop stops when fread returns 0, at end of file or on an error; ferror then tells
        // the two apart.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
        if (std::ferror(file)) return false;
        rapidjson::MemoryStream memory(bytes.data(), bytes.size());
        // The stream picks UTF-8, UTF-16 or UTF-32 from a byte-order mark or the pattern of the
        // first bytes, and the reader transcodes to UTF-8.
        rapidjson::AutoUTFInputStream<unsigned, rapidjson::MemoryStream> input(memory);
        rapidjson::Document doc;
        bool parsed = false;
        // Populate hands the document to this generator, and the handler fills it; the outcome is
        // kept in `parsed` for the check below.
        auto generate = [&](rapidjson::Document& target) {
            DepthLimitedHandler handler(target);
            rapidjson::GenericReader<rapidjson::AutoUTF<unsigned>, rapidjson::UTF8<>> reader;
            // Encoding validation turns malformed byte sequences into a parse error, and the
            // iterative flag keeps nesting off the call stack.
            parsed =
                !reader.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(input, handler)
                     .IsError();
            return parsed;
        };
        doc.Populate(generate);
        // On failure the held document is left untouched, so the last successful parse stays.
        if (!parsed) return false;
        impl_->doc.Swap(doc);
        return true;
    } catch (...) {
        return false;
    }
}

std::string JSONParser::Serialize() const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    impl_->doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool JSONParser::IsEmpty() const { return !impl_->doc.IsObject() || impl_->doc.MemberCount() == 0; }

// Results build up in a local vector and are moved into `out` only at the end. Example:
// [{"appcode":"A1"},{"x":1}] fails at the second element, and `out` keeps what it held.
bool JSONParser::ReadArrayStrings(const char* array, const char* member, std::vector<std::wstring>& out) const {
    const auto& doc = impl_->doc;
    if (!doc.IsObject()) return false;
    const auto it = doc.FindMember(array);
    if (it == doc.MemberEnd() || !it->value.IsArray()) return false;
    std::vector<std::wstring> codes;
    for (const auto& element : it->value.GetArray()) {
        if (!element.IsObject()) return false;
        const auto m = element.FindMember(member);
        if (m == element.MemberEnd() || !m->value.IsString()) return false;
        codes.push_back(Lodestar::Text::Utf8ToWide(std::string_view(m->value.GetString(), m->value.GetStringLength())));
    }
    out = std::move(codes);
    return true;
}

void JSONParser::RemoveAllMembers() {
    // A root that is not an object has no members to remove, so it simply becomes an empty object.
    if (!impl_->doc.IsObject()) {
        impl_->doc.SetObject();
        return;
    }
    impl_->doc.RemoveAllMembers();
}

void JSONParser::AppendToArray(const char* array, const char* member, const std::wstring& value) {
    auto& doc = impl_->doc;
    auto& alloc = doc.GetAllocator();
    if (!doc.IsObject()) doc.SetObject();
    auto it = doc.FindMember(array);
    if (it == doc.MemberEnd()) {
        doc.AddMember(rapidjson::Value(array, alloc), rapidjson::Value(rapidjson::kArrayType), alloc);
        // AddMember appends, so the new member is found again by name.
        it = doc.FindMember(array);
    } else if (!it->value.IsArray()) {
        // A member of that name with another type is replaced by an empty array and reused.
        it->value.SetArray();
    }
    const std::string utf8 = Lodestar::Text::WideToUtf8(value);
    rapidjson::Value element(rapidjson::kObjectType);
    element.AddMember(rapidjson::Value(member, alloc),
                      rapidjson::Value(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()), alloc), alloc);
    it->value.PushBack(element, alloc);
}

}  // namespace Zentra::Registrar
