#include "registrar/JSONParser.h"

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/text/Utf.h"

namespace Zentra::Registrar {

struct JSONParser::Impl {
    rapidjson::Document doc;
};

JSONParser::JSONParser() : impl_(std::make_unique<Impl>()) {}
JSONParser::~JSONParser() = default;

bool JSONParser::ParseFile(std::FILE* file) {
    if (file == nullptr) return false;
    try {
        std::string bytes;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
        if (std::ferror(file)) return false;
        rapidjson::MemoryStream memory(bytes.data(), bytes.size());
        rapidjson::AutoUTFInputStream<unsigned, rapidjson::MemoryStream> input(memory);
        rapidjson::Document doc;
        doc.ParseStream<rapidjson::kParseValidateEncodingFlag, rapidjson::AutoUTF<unsigned>>(input);
        if (doc.HasParseError()) return false;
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
        it = doc.FindMember(array);
    } else if (!it->value.IsArray()) {
        it->value.SetArray();
    }
    const std::string utf8 = Lodestar::Text::WideToUtf8(value);
    rapidjson::Value element(rapidjson::kObjectType);
    element.AddMember(rapidjson::Value(member, alloc),
                      rapidjson::Value(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()), alloc), alloc);
    it->value.PushBack(element, alloc);
}

}  // namespace Zentra::Registrar
