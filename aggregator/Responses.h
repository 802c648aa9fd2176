// The answers of the aggregator's query API, each able to write itself as the compact JSON text
// that goes back over the message bus:
//   CResponse_QueryAvailable  {"IDS":[2,9]}
//   CResponse_QueryData       [{"ID":5,"Data":[{"1700000000":1},{"1700086400":0}]}]
//   CResponse_Error           {"Error":-2147417849,"ErrMsg":"..."}
// Times are member names in decimal; values and codes are JSON integers (codes as signed 32-bit).
//
// Immutable once made; any thread. ToJson only fails for want of memory (std::bad_alloc).
// CResponse_Error::Make writes a level-4 diagnostic (file "Response") for every error answered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "aggregator/DataSeries.h"

namespace Zentra::Analytics::internal {

class IResponse {
public:
    virtual std::wstring ToJson() const = 0;
    virtual ~IResponse() = default;
};

class CResponse_QueryAvailable : public IResponse {
public:
    explicit CResponse_QueryAvailable(std::vector<std::int32_t> ids) : ids_(std::move(ids)) {}
    std::wstring ToJson() const override;

private:
    std::vector<std::int32_t> ids_;
};

class CResponse_QueryData : public IResponse {
public:
    using Entry = std::pair<std::int32_t, QueryResult>;
    explicit CResponse_QueryData(std::vector<Entry> results) : results_(std::move(results)) {}
    std::wstring ToJson() const override;

private:
    std::vector<Entry> results_;
};

class CResponse_Error : public IResponse {
public:
    // Logs "Response error occurred: id:{code}, message" and makes the response.
    static std::unique_ptr<CResponse_Error> Make(std::int32_t code, std::wstring message);
    std::wstring ToJson() const override;
    std::int32_t Code() const { return code_; }
    const std::wstring& Message() const { return message_; }

private:
    CResponse_Error(std::int32_t code, std::wstring message) : code_(code), message_(std::move(message)) {}
    std::int32_t code_;
    std::wstring message_;
};

}  // namespace Zentra::Analytics::internal
