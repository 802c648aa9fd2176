/*
 * Serializes each response to compact JSON with a rapidjson writer whose source and target
 * encodings are both UTF-32 over wchar_t, so wide text is written without transcoding. Each ToJson
 * makes its own local buffer and writer, emits its structure, and returns the buffer through Text.
 * Key writes member names with an explicit length.
 */
#include "aggregator/Responses.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "support/logging/Log.h"

namespace Zentra::Analytics::internal {
namespace {

using WideEncoding = rapidjson::UTF32<wchar_t>;
using WideBuffer = rapidjson::GenericStringBuffer<WideEncoding>;
using WideWriter = rapidjson::Writer<WideBuffer, WideEncoding, WideEncoding>;

std::wstring Text(const WideBuffer& buffer) {
    // GetSize counts bytes, not characters, so it is divided by sizeof(wchar_t). For example, 12
    // characters with a 4-byte wchar_t report 48 bytes, and 48 / 4 gives 12.
    return std::wstring(buffer.GetString(), buffer.GetSize() / sizeof(wchar_t));
}

void Key(WideWriter& writer, const std::wstring& name) {
    // Passing the length means the name is not scanned for a terminator. The cast narrows size_t
    // to rapidjson's SizeType.
    writer.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
}

}  // namespace

std::wstring CResponse_QueryAvailable::ToJson() const {
    WideBuffer buffer;
    WideWriter writer(buffer);
    writer.StartObject();
    Key(writer, L"IDS");
    writer.StartArray();
    for (const std::int32_t id : ids_) writer.Int(id);
    writer.EndArray();
    writer.EndObject();
    return Text(buffer);
}

std::wstring CResponse_QueryData::ToJson() const {
    WideBuffer buffer;
    WideWriter writer(buffer);
    writer.StartArray();
    for (const auto& [id, points] : results_) {
        writer.StartObject();
        Key(writer, L"ID");
        writer.Int(id);
        Key(writer, L"Data");
        writer.StartArray();
        for (const auto& [time, value] : points) {
            writer.StartObject();
            // Each point becomes its own one-member object keyed by its time in decimal, so time
            // 1700000000 with value 1 writes {"1700000000":1}.
            Key(writer, std::to_wstring(time));
            writer.Int64(value);
            writer.EndObject();
        }
        writer.EndArray();
        writer.EndObject();
    }
    writer.EndArray();
    return Text(buffer);
}

// Construction goes through new because the constructor is private, which std::make_unique could
// not reach. Logging happens before the response exists.
std::unique_ptr<CResponse_Error> CResponse_Error::Make(std::int32_t code, std::wstring message) {
    LS_LOG_AT(ETWLogging::kLevelError, "Response", "Zentra::Analytics::internal::CResponse_Error::Make",
              L"Response error occurred: id:{%d}, %s", code, message.c_str());
    return std::unique_ptr<CResponse_Error>(new CResponse_Error(code, std::move(message)));
}

std::wstring CResponse_Error::ToJson() const {
    WideBuffer buffer;
    WideWriter writer(buffer);
    writer.StartObject();
    Key(writer, L"Error");
    writer.Int(code_);
    Key(writer, L"ErrMsg");
    // The explicit length keeps any embedded null characters in the message.
    writer.String(message_.c_str(), static_cast<rapidjson::SizeType>(message_.size()));
    writer.EndObject();
    return Text(buffer);
}

}  // namespace Zentra::Analytics::internal
