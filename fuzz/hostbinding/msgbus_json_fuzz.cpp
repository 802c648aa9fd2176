// The "msgbus" plugin's JSON texts: a reply's payload comes from another module and is copied into
// the script's answer, and a message's name is quoted into the queue entry. Any name and payload
// must give one JSON document: the answer holds the name and the payload, or null when the payload
// is not JSON, exactly as a document parsed and written again would give them; the queue entry
// keeps the name.
// Input: the name, a line feed, then the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "fuzz/updater/FuzzSandbox.h"
#include "hostbinding/Message.h"
#include "hostbinding/MsgBusPlugin.h"
#include "platform/text/Utf.h"

namespace {

using WideDocument = rapidjson::GenericDocument<rapidjson::UTF32<wchar_t>>;

// `text` as one JSON document (iteratively: the payload may nest as deep as it likes).
bool Read(const std::wstring& text, WideDocument& document) {
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
    return !document.HasParseError();
}

// The answer through a document, parsed and written recursively (hence the input's size cap).
std::wstring ThroughDocument(const std::wstring& name, const std::wstring& payload) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("name");
    const std::string nameText = Lodestar::Text::WideToUtf8(name);
    writer.String(nameText.data(), static_cast<rapidjson::SizeType>(nameText.size()));
    writer.Key("payload");
    const std::string text = Lodestar::Text::WideToUtf8(payload);
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    // A document the writer cannot write again (a number that overflowed to infinity) is no JSON.
    rapidjson::StringBuffer value;
    rapidjson::Writer<rapidjson::StringBuffer> valueWriter(value);
    if (document.HasParseError() || !document.Accept(valueWriter)) {
        writer.Null();
    } else {
        writer.RawValue(value.GetString(), value.GetSize(), rapidjson::kObjectType);
    }
    writer.EndObject();
    return Lodestar::Text::Utf8ToWide(std::string_view(buffer.GetString(), buffer.GetSize()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Lodestar::Fuzz::EnterSandbox("msgbus_json_fuzz");  // diagnostics stay out of the machine's folders
    const std::wstring input = Lodestar::Text::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::size_t split = input.find(L'\n');
    const std::wstring name = input.substr(0, split);
    const std::wstring payload = split == std::wstring::npos ? std::wstring() : input.substr(split + 1);
    // Bus strings end at their first NUL; the document route below recurses.
    if (input.find(L'\0') != std::wstring::npos || size > 4096) return 0;

    const auto reply = Zentra::Message::create(name, L"fuzz", payload);
    if (!reply) std::abort();
    const std::wstring answerText = Zentra::Analytics::CMsgBusPlugin::ReplyAnswer(*reply);
    WideDocument answer;
    if (!Read(answerText, answer) || !answer.IsObject() || answer.MemberCount() != 2) std::abort();
    if (answerText != ThroughDocument(name, payload)) std::abort();

    WideDocument entry;
    if (!Read(Zentra::Analytics::CMsgBusPlugin::QueueEntry(name, L"null"), entry) || !entry.IsObject() ||
        !entry.HasMember(L"payload") || !entry[L"payload"].IsObject() || !entry[L"payload"].HasMember(L"name") ||
        !entry[L"payload"][L"name"].IsString() ||
        std::wstring(entry[L"payload"][L"name"].GetString(), entry[L"payload"][L"name"].GetStringLength()) != name) {
        std::abort();
    }
    return 0;
}
