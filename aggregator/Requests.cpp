/*
 * Turns a bus payload into a request object and runs requests against an aggregator. ParseRequest
 * parses the wide string with rapidjson's UTF-32 wide encoding. It checks Version, then Method,
 * then, for QueryData, each Params entry through ParseParam. Each Execute calls the aggregator
 * once per query and wraps what it returns in a response. A negative aggregator status turns the
 * whole request into an error response.
 */
#include "aggregator/Requests.h"

#include <rapidjson/document.h>

#include "aggregator/AggregationTypes.h"
#include "aggregator/AggregatorStatus.h"

namespace Zentra::Analytics::internal {
namespace {

using WideEncoding = rapidjson::UTF32<wchar_t>;
using WideDocument = rapidjson::GenericDocument<WideEncoding>;
using WideValue = rapidjson::GenericValue<WideEncoding>;

std::wstring Text(const WideValue& value) { return std::wstring(value.GetString(), value.GetStringLength()); }

std::unique_ptr<IRequest> Invalid(std::uint32_t code, std::wstring message) {
    return std::make_unique<CRequest_Invalid>(code, std::move(message));
}

// Null when the name is absent; with duplicate keys FindMember returns the first match, so later
// duplicates are ignored.
const WideValue* Member(const WideValue& object, const wchar_t* name) {
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// Null when the parameter is valid (and stored in `param`), otherwise the refusal.
std::unique_ptr<IRequest> ParseParam(const WideValue& entry, CRequest_QueryData::Param& param) {
    // A parameter that is not an object is refused with the same message as a missing ID.
    const WideValue* id = entry.IsObject() ? Member(entry, L"ID") : nullptr;
    if (id == nullptr || !id->IsInt()) {
        return Invalid(kDAInvalidRequest, L"\"ID\" field is required (integer) in a parameter for QueryData");
    }
    const WideValue* aggregation = Member(entry, L"Aggregation");
    if (aggregation == nullptr || !aggregation->IsString()) {
        return Invalid(kDAInvalidRequest, L"\"Aggregation\" field is required (string) in a parameter for QueryData");
    }
    // An aggregation name ParseAggregationType does not accept is refused, and the message echoes
    // the name back.
    const auto type = ParseAggregationType(Text(*aggregation));
    if (!type) {
        return Invalid(kDAInvalidRequest,
                       L"Unsupported aggregation type for QueryData. Aggregation: " + Text(*aggregation));
    }
    const WideValue* start = Member(entry, L"Start");
    // Start and End are both required even when End is 0 (the "last Start buckets" form).
    if (start == nullptr)
        return Invalid(kDAInvalidRequest, L"\"Start\" field is required in a parameter for QueryData");
    // IsInt64 refuses fractional numbers such as 7.5 and integers outside the 64-bit range.
    if (!start->IsInt64()) {
        return Invalid(kDAInvalidRequest, L"Start should be an 64 bit integer in a parameter for QueryData");
    }
    const WideValue* end = Member(entry, L"End");
    if (end == nullptr) return Invalid(kDAInvalidRequest, L"\"End\" field is required in a parameter for QueryData");
    if (!end->IsInt64()) {
        return Invalid(kDAInvalidRequest, L"End should be an 64 bit integer in a parameter for QueryData");
    }
    // ZeroFilling is optional; when it is absent the flag is false.
    const WideValue* zeroFilling = Member(entry, L"ZeroFilling");
    if (zeroFilling != nullptr && !zeroFilling->IsBool()) {
        return Invalid(kDAInvalidRequest, L"ZeroFilling should be true/false in a parameter for QueryData");
    }
    // `param` is written only after every check passes, so a refused entry leaves it untouched.
    param = {id->GetInt(), *type, start->GetInt64(), end->GetInt64(), zeroFilling != nullptr && zeroFilling->GetBool()};
    return nullptr;
}

}  // namespace

std::unique_ptr<IRequest> ParseRequest(const std::wstring& payload) {
    WideDocument document;
    // The payload ends at its first NUL, as a bus string does.
    document.Parse<rapidjson::kParseIterativeFlag>(payload.c_str());
    if (document.HasParseError()) {
        return Invalid(kDAInvalidRequest, L"Error occurred while parsing input Json payload. RapidJson error code: " +
                                              std::to_wstring(static_cast<int>(document.GetParseError())) +
                                              L" ,error offset: " + std::to_wstring(document.GetErrorOffset()));
    }
    // A document that is not an object, such as a bare array, gets the same message as a missing
    // Version.
    const WideValue* version = document.IsObject() ? Member(document, L"Version") : nullptr;
    if (version == nullptr || !version->IsString()) {
        return Invalid(kDAInvalidRequest, L"\"Version\" field is required; should be a string");
    }
    // The version must equal "1.0" exactly; "1.00" or "1" fails with the version-mismatch code,
    // not the malformed code.
    if (Text(*version) != L"1.0") {
        return Invalid(kDAVersionMismatch,
                       L"Version is not supported. Input version: " + Text(*version) + L" ,supported version: 1.0");
    }
    const WideValue* method = Member(document, L"Method");
    if (method == nullptr || !method->IsString()) {
        return Invalid(kDAInvalidRequest, L"\"Method\" field is required; should be a string");
    }
    const std::wstring name = Text(*method);
    if (name == L"QueryData") {
        const WideValue* params = Member(document, L"Params");
        if (params == nullptr || !params->IsArray()) {
            return Invalid(kDAInvalidRequest, L"\"Params\" field is required; should be an array");
        }
        std::vector<CRequest_QueryData::Param> parsed;
        parsed.reserve(params->Size());
        for (const WideValue& entry : params->GetArray()) {
            CRequest_QueryData::Param param;
            // The first bad entry refuses the whole request and drops the entries already parsed.
            // An empty Params array yields a QueryData with no parameters.
            if (auto refusal = ParseParam(entry, param)) return refusal;
            parsed.push_back(param);
        }
        return std::make_unique<CRequest_QueryData>(std::move(parsed));
    }
    // Any Params field sent with QueryAvailable is ignored.
    if (name == L"QueryAvailable") return std::make_unique<CRequest_QueryAvailable>();
    return Invalid(kDAUnsupportedMethod, L"The request method is not supported. Method: " + name);
}

std::unique_ptr<IResponse> CRequest_Invalid::Execute(IAggregator&) {
    return CResponse_Error::Make(AsStatus(code_), message_);
}

std::unique_ptr<IResponse> CRequest_QueryAvailable::Execute(IAggregator& aggregator) {
    std::vector<std::int32_t> ids;
    const std::int32_t status = aggregator.QueryAvailable(ids);
    // Only a negative status counts as failure; zero and positive statuses both produce the id
    // list.
    if (status < 0) {
        return CResponse_Error::Make(status, L"QueryAvailable failed please check data aggregator logs for details");
    }
    return std::make_unique<CResponse_QueryAvailable>(std::move(ids));
}

std::unique_ptr<IResponse> CRequest_QueryData::Execute(IAggregator& aggregator) {
    std::vector<CResponse_QueryData::Entry> results;
    results.reserve(params_.size());
    // Parameters run in order, and a repeated id is queried again with its own entry. The first
    // failing query discards the results gathered so far, so the caller receives either every
    // entry or one error.
    for (const Param& p : params_) {
        QueryResult points;
        const std::int32_t status = aggregator.QueryData(points, p.id, p.aggregation, p.start, p.end, p.zeroFilling);
        if (status < 0) {
            return CResponse_Error::Make(status, L"QueryData failed for id: " + std::to_wstring(p.id) +
                                                     L", please check data aggregator logs for details");
        }
        results.emplace_back(p.id, std::move(points));
    }
    return std::make_unique<CResponse_QueryData>(std::move(results));
}

}  // namespace Zentra::Analytics::internal
