/*
 * Converts between the provider's stored property values and what clients read. A class gets a
 * case-folded name index and a key index; instances set values by property name through that
 * index. The seven system properties are computed from an instance's class, its key value and a
 * server name, and ToVariant turns a CimValue into a VARIANT typed by the property's CIM type. The
 * anonymous helpers coerce whichever variant alternative is stored into text, a signed integer or
 * a real, so a stored alternative that differs from the declared type gives a converted value,
 * zero or empty text rather than an error.
 */
#include "platform/wmi/CimClass.h"

#include <cstdlib>

#include "platform/com/Bstr.h"
#include "platform/wmi/Wql.h"

namespace Lodestar::Wmi {
namespace {

// Renders any alternative as text: null gives an empty string, a bool becomes TRUE or FALSE, and a
// double uses std::to_wstring's fixed six decimals, so 1.5 becomes "1.500000".
std::wstring ValueText(const CimValue& v) {
    if (const auto* s = std::get_if<std::wstring>(&v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_wstring(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return std::to_wstring(*u);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? L"TRUE" : L"FALSE";
    if (const auto* d = std::get_if<double>(&v)) return std::to_wstring(*d);
    return {};
}

// A key as object paths write it: quoted text with \ and " escaped, bare numbers.
std::wstring KeyText(const CimValue& v, CIMTYPE type) {
    // Text-like key types are quoted, with a backslash put before each quote or backslash, so
    // a"b\c becomes "a\"b\\c"; every other type is written bare through ValueText.
    if (type == CIM_STRING || type == CIM_DATETIME || type == CIM_REFERENCE) {
        std::wstring out = L"\"";
        for (const wchar_t c : ValueText(v)) {
            if (c == L'"' || c == L'\\') out.push_back(L'\\');
            out.push_back(c);
        }
        return out + L"\"";
    }
    return ValueText(v);
}

// Reads any numeric alternative as int64: a bool is 1 or 0, a double is truncated toward zero, and
// text or null give 0.
std::int64_t AsSigned(const CimValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<std::int64_t>(*u);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    return 0;
}

// Bools, text and null all give 0.0 here.
double AsReal(const CimValue& v) {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<double>(*u);
    return 0;
}

}  // namespace

CimClass::CimClass(std::wstring name, std::vector<CimProperty> properties)
    : name_(std::move(name)), properties_(std::move(properties)) {
    for (std::size_t i = 0; i < properties_.size(); ++i) {
        // emplace keeps the first index when two property names fold to the same key, so Find then
        // returns the earlier property.
        byFoldedName_.emplace(FoldCase(properties_[i].name), i);
        // The last property flagged key wins; with none flagged, key_ stays 0 and the first
        // property serves as the key.
        if (properties_[i].key) key_ = i;
    }
}

std::optional<std::size_t> CimClass::Find(std::wstring_view name) const {
    // The lookup name is folded the same way as the stored names, so "deviceid" finds DeviceID.
    const auto it = byFoldedName_.find(FoldCase(name));
    if (it == byFoldedName_.end()) return std::nullopt;
    return it->second;
}

void CimInstance::Set(std::wstring_view name, CimValue value) {
    const auto index = cls->Find(name);
    if (!index) std::abort();  // a producer named a property its class does not have
    values[*index] = std::move(value);
}

const std::vector<SystemPropertyInfo>& SystemProperties() {
    // A function-local static, initialized once on the first call, with concurrent first calls
    // waiting for it as the language requires.
    static const std::vector<SystemPropertyInfo> properties{
        {SystemProperty::Class, L"__CLASS", CIM_STRING},
        {SystemProperty::Genus, L"__GENUS", CIM_SINT32},
        {SystemProperty::Namespace, L"__NAMESPACE", CIM_STRING},
        {SystemProperty::Path, L"__PATH", CIM_STRING},
        {SystemProperty::PropertyCount, L"__PROPERTY_COUNT", CIM_SINT32},
        {SystemProperty::RelPath, L"__RELPATH", CIM_STRING},
        {SystemProperty::Server, L"__SERVER", CIM_STRING},
    };
    return properties;
}

std::optional<SystemProperty> FindSystemProperty(std::wstring_view name) {
    // Names that do not start with two underscores are rejected before the case-insensitive scan,
    // so an ordinary property name costs two character checks.
    if (name.size() < 2 || name[0] != L'_' || name[1] != L'_') return std::nullopt;
    for (const auto& p : SystemProperties())
        if (EqualsNoCase(name, p.name)) return p.which;
    return std::nullopt;
}

CIMTYPE SystemPropertyType(SystemProperty which) {
    for (const auto& p : SystemProperties())
        if (p.which == which) return p.type;
    // Reached only for a value outside the table, since each enumerator has an entry above.
    return CIM_STRING;
}

CimValue SystemPropertyValue(const CimInstance& instance, SystemProperty which, const std::wstring& server) {
    const CimClass& cls = *instance.cls;
    // RelPath has the form Class.KeyProperty=key, e.g. Win32_LogicalDisk.DeviceID="/"; a null key
    // makes RelPath null, and Path with it.
    const auto relPath = [&]() -> CimValue {
        const CimValue& key = instance.values[cls.KeyIndex()];
        if (IsNull(key)) return std::monostate{};
        const CimProperty& property = cls.Properties()[cls.KeyIndex()];
        return cls.Name() + L"." + property.name + L"=" + KeyText(key, property.type);
    };
    switch (which) {
    case SystemProperty::Class:
        return cls.Name();
    case SystemProperty::Genus:
        return std::int64_t{2};  // an instance
    case SystemProperty::Namespace:
        return std::wstring(kNamespace);
    // Path needs both a relative path and a server name: server S and relative path R give
    // \\S\ROOT\CIMV2:R.
    case SystemProperty::Path: {
        CimValue rel = relPath();
        if (IsNull(rel) || server.empty()) return std::monostate{};
        return L"\\\\" + server + L"\\" + kNamespace + L":" + std::get<std::wstring>(rel);
    }
    case SystemProperty::PropertyCount:
        return static_cast<std::int64_t>(cls.Properties().size());
    case SystemProperty::RelPath:
        return relPath();
    case SystemProperty::Server:
        if (server.empty()) return std::monostate{};
        return server;
    }
    // Covers a SystemProperty value outside the listed enumerators.
    return std::monostate{};
}

HRESULT ToVariant(const CimValue& value, CIMTYPE type, VARIANT* out) {
    VariantInit(out);
    // A null value becomes VT_NULL whatever the declared type.
    if (IsNull(value)) {
        out->vt = VT_NULL;
        return S_OK;
    }
    switch (type) {
    case CIM_STRING:
    case CIM_DATETIME:
    case CIM_REFERENCE:
    // 64-bit integers travel as decimal text in a BSTR, e.g. 500107862016 becomes L"500107862016";
    // the length-counted allocation also keeps any embedded null characters of strings.
    case CIM_SINT64:
    case CIM_UINT64: {
        const std::wstring text = ValueText(value);
        BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (b == nullptr) return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        out->bstrVal = b;
        return S_OK;
    }
    case CIM_UINT8:
        out->vt = VT_UI1;
        out->bVal = static_cast<BYTE>(AsSigned(value));
        return S_OK;
    case CIM_SINT8:
    // Signed 8-bit and char16 values are widened to VT_I2.
    case CIM_SINT16:
    case CIM_CHAR16:
        out->vt = VT_I2;
        out->iVal = static_cast<SHORT>(AsSigned(value));
        return S_OK;
    case CIM_UINT16:
    case CIM_SINT32:
    case CIM_UINT32:
        out->vt = VT_I4;
        // Unsigned 32-bit values share VT_I4 through their bit pattern: 4294967295 passes through
        // uint32 and ends as lVal -1.
        out->lVal = static_cast<LONG>(static_cast<std::uint32_t>(AsSigned(value)));
        return S_OK;
    case CIM_BOOLEAN:
        out->vt = VT_BOOL;
        // Only a stored bool true yields VARIANT_TRUE; a number 1 or text stored under a boolean
        // type becomes VARIANT_FALSE.
        out->boolVal = std::holds_alternative<bool>(value) && std::get<bool>(value) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    case CIM_REAL32:
        out->vt = VT_R4;
        out->fltVal = static_cast<float>(AsReal(value));
        return S_OK;
    case CIM_REAL64:
        out->vt = VT_R8;
        out->dblVal = AsReal(value);
        return S_OK;
    // Types not handled above come out as VT_NULL with S_OK, not as an error.
    default:
        out->vt = VT_NULL;
        return S_OK;
    }
}

}  // namespace Lodestar::Wmi
