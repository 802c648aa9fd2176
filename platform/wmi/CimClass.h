// Classes, property values and instances of the local instrumentation provider.
//
// A CimClass is a fixed schema (name, properties with their CIM types, one key property), built
// once and never changed; any thread may read it. A CimInstance holds one value per property, in
// class order; a value is null when the machine could not supply it. Instances are immutable once
// a query has produced them and are shared between the enumerator and the class objects it hands
// out. Nothing here throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/wmi/Wbem.h"

namespace Lodestar::Wmi {

// Null, text (strings and datetimes), signed and unsigned integers, booleans, reals. A property's
// CIM type says which alternative its producer stores.
using CimValue = std::variant<std::monostate, std::wstring, std::int64_t, std::uint64_t, bool, double>;

inline bool IsNull(const CimValue& v) { return std::holds_alternative<std::monostate>(v); }

struct CimProperty {
    std::wstring name;
    CIMTYPE type = CIM_STRING;
    bool key = false;
};

class CimClass {
public:
    CimClass(std::wstring name, std::vector<CimProperty> properties);

    const std::wstring& Name() const { return name_; }
    const std::vector<CimProperty>& Properties() const { return properties_; }
    // Index of the property called `name` (any case), or nullopt.
    std::optional<std::size_t> Find(std::wstring_view name) const;
    // Index of the key property.
    std::size_t KeyIndex() const { return key_; }

private:
    std::wstring name_;
    std::vector<CimProperty> properties_;
    std::unordered_map<std::wstring, std::size_t> byFoldedName_;
    std::size_t key_ = 0;
};

struct CimInstance {
    const CimClass* cls = nullptr;
    std::vector<CimValue> values;  // one per property of `cls`, in class order

    explicit CimInstance(const CimClass& c) : cls(&c), values(c.Properties().size()) {}
    // Sets the property `name`, which must belong to the class (a programming error otherwise).
    void Set(std::wstring_view name, CimValue value);
};

// The system properties every object has, computed from its class, key and server.
enum class SystemProperty { Class, Genus, Namespace, Path, PropertyCount, RelPath, Server };
struct SystemPropertyInfo {
    SystemProperty which;
    const wchar_t* name;
    CIMTYPE type;
};
const std::vector<SystemPropertyInfo>& SystemProperties();
std::optional<SystemProperty> FindSystemProperty(std::wstring_view name);
CIMTYPE SystemPropertyType(SystemProperty which);
CimValue SystemPropertyValue(const CimInstance& instance, SystemProperty which, const std::wstring& server);

// The namespace this provider serves, as object paths spell it.
inline constexpr const wchar_t* kNamespace = L"ROOT\\CIMV2";

// Fills `out` (VariantInit'ed first) with `value` typed as the instrumentation types `type` (see
// Wbem.h). E_OUTOFMEMORY when a string cannot be allocated.
HRESULT ToVariant(const CimValue& value, CIMTYPE type, VARIANT* out);

}  // namespace Lodestar::Wmi
