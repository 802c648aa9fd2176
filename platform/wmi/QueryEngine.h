// Running a WQL query against the local provider: parse, check the names and literals against the
// class, read the class's instances from the machine, keep those the condition admits and blank
// the properties the query did not select (the key always stays).
//
// A query's answer is an immutable snapshot shared by its enumerator and the objects it hands out.
// Any thread; queries do not share state. Nothing throws but std::bad_alloc.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wmi/CimClass.h"
#include "platform/wmi/MachineFacts.h"

namespace Lodestar::Wmi {

struct QueryResult {
    std::wstring server;  // this machine's name, for the path system properties (empty if unknown)
    std::vector<CimInstance> instances;
};

// WBEM_S_NO_ERROR with `out` set; WBEM_E_INVALID_QUERY for text that does not parse, a property
// the class does not have or a literal that cannot compare with its property;
// WBEM_E_INVALID_CLASS for a class the provider does not know.
HRESULT RunQuery(std::wstring_view wql, const SystemRoots& roots, std::shared_ptr<const QueryResult>& out);

}  // namespace Lodestar::Wmi
