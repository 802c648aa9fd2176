// The transport log writes every record's data into its JSON line, embedding the data as an object
// when it is one: any text must give one JSON document on one line, whatever it nests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "fuzz/updater/FuzzSandbox.h"
#include "platform/text/Utf.h"
#include "transports/AnalyticsLoggerHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Lodestar::Fuzz::EnterSandbox("transport_log_fuzz");  // diagnostics stay out of the machine's folders
    static Zentra::Analytics::CAnalyticsLoggerHelper helper;
    const std::wstring text = Lodestar::Text::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::wstring line = helper.FormatRecord(L"id", {L"ga"}, Zentra::Analytics::RecordSuccess, text);
    if (line.empty() || line.find_first_of(L"\r\n") != std::wstring::npos) std::abort();
    rapidjson::GenericDocument<rapidjson::UTF32<wchar_t>> record;
    record.Parse<rapidjson::kParseIterativeFlag>(line.c_str());
    if (record.HasParseError() || !record.IsObject() || !record.HasMember(L"data")) std::abort();
    return 0;
}
