// The requests of the aggregator's query API: parsed from the JSON payload of a "Data_Aggregator"
// bus message, executed against an aggregator, answered with a response (Responses.h).
//
// Request document: {"Version":"1.0","Method":"QueryAvailable"} or
// {"Version":"1.0","Method":"QueryData","Params":[{"ID":5,"Aggregation":"AG_DAILY","Start":7,
// "End":0,"ZeroFilling":true}, ...]}. ParseRequest checks it in a fixed order and the first fault
// becomes a CRequest_Invalid with its code and message (0x8001000F malformed, 0x80010110 version,
// 0x80010107 method). Execute never fails: a failing query becomes an error response naming the id.
//
// Immutable once parsed; Execute may run on any thread (the aggregator locks). ParseRequest parses
// iteratively (no recursion on nesting). Nothing throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aggregator/IAggregator.h"
#include "aggregator/Responses.h"

namespace Zentra::Analytics::internal {

class IRequest {
public:
    virtual std::unique_ptr<IResponse> Execute(IAggregator& aggregator) = 0;
    virtual ~IRequest() = default;
};

class CRequest_QueryAvailable : public IRequest {
public:
    std::unique_ptr<IResponse> Execute(IAggregator& aggregator) override;
};

class CRequest_QueryData : public IRequest {
public:
    struct Param {
        std::int32_t id = 0;
        std::int32_t aggregation = 0;
        std::int64_t start = 0;
        std::int64_t end = 0;
        bool zeroFilling = false;
        bool operator==(const Param&) const = default;
    };
    explicit CRequest_QueryData(std::vector<Param> params) : params_(std::move(params)) {}
    std::unique_ptr<IResponse> Execute(IAggregator& aggregator) override;
    const std::vector<Param>& Params() const { return params_; }

private:
    std::vector<Param> params_;
};

class CRequest_Invalid : public IRequest {
public:
    CRequest_Invalid(std::uint32_t code, std::wstring message) : code_(code), message_(std::move(message)) {}
    std::unique_ptr<IResponse> Execute(IAggregator& aggregator) override;
    std::uint32_t Code() const { return code_; }
    const std::wstring& Message() const { return message_; }

private:
    std::uint32_t code_;
    std::wstring message_;
};

// Never null.
std::unique_ptr<IRequest> ParseRequest(const std::wstring& payload);

}  // namespace Zentra::Analytics::internal
