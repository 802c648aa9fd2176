#include "platform/wmi/QueryEngine.h"

#include <cstdlib>

#include "platform/wmi/Win32Classes.h"
#include "platform/wmi/Wql.h"

namespace Lodestar::Wmi {
namespace {

enum class Domain { Text, Integer, Real, Boolean };

Domain DomainOf(CIMTYPE type) {
    switch (type) {
    case CIM_SINT8:
    case CIM_UINT8:
    case CIM_SINT16:
    case CIM_UINT16:
    case CIM_SINT32:
    case CIM_UINT32:
    case CIM_SINT64:
    case CIM_UINT64:
    case CIM_CHAR16:
        return Domain::Integer;
    case CIM_REAL32:
    case CIM_REAL64:
        return Domain::Real;
    case CIM_BOOLEAN:
        return Domain::Boolean;
    default:
        return Domain::Text;
    }
}

struct PropertyRef {
    bool system = false;
    std::size_t index = 0;
    SystemProperty which = SystemProperty::Class;
    CIMTYPE type = CIM_STRING;
};

std::optional<PropertyRef> Resolve(const CimClass& cls, std::wstring_view name) {
    if (const auto which = FindSystemProperty(name)) return PropertyRef{true, 0, *which, SystemPropertyType(*which)};
    if (const auto index = cls.Find(name))
        return PropertyRef{false, *index, SystemProperty::Class, cls.Properties()[*index].type};
    return std::nullopt;
}

// A literal converted into its property's domain.
struct Comparand {
    Domain domain = Domain::Text;
    bool real = false;  // an Integer property compared with a non-integral number
    std::wstring text;  // Text
    __int128 integer = 0;
    double number = 0;
    bool boolean = false;
};

struct Bound {
    WqlCondition::Kind kind = WqlCondition::Kind::Compare;
    PropertyRef property;
    WqlOperator op = WqlOperator::Equal;
    Comparand value;
    std::shared_ptr<const WqlLikePattern> pattern;
    std::vector<Bound> children;
};

// A number written in a quoted literal ('42'): the same forms the query language accepts bare.
std::optional<WqlLiteral> NumberInText(const std::wstring& text) {
    std::wstring error;
    const auto query = ParseWql(L"SELECT * FROM x WHERE p = " + text, &error);
    if (!query || !query->where || query->where->kind != WqlCondition::Kind::Compare) return std::nullopt;
    const WqlLiteral& literal = query->where->literal;
    if (literal.kind != WqlLiteral::Kind::Number) return std::nullopt;
    return literal;
}

bool BindNumber(const WqlLiteral& literal, Domain domain, Comparand& out) {
    out.domain = domain;
    if (domain == Domain::Real || !literal.integral || !literal.fits) {
        out.real = true;
        out.number = literal.real;
        return true;
    }
    out.integer =
        literal.negative ? -static_cast<__int128>(literal.magnitude) : static_cast<__int128>(literal.magnitude);
    return true;
}

bool BindLiteral(const WqlLiteral& literal, Domain domain, Comparand& out) {
    out = Comparand{};
    out.domain = domain;
    switch (domain) {
    case Domain::Text:
        if (literal.kind == WqlLiteral::Kind::Boolean) return false;
        out.text = literal.text;
        return true;
    case Domain::Integer:
    case Domain::Real:
        if (literal.kind == WqlLiteral::Kind::Number) return BindNumber(literal, domain, out);
        if (literal.kind == WqlLiteral::Kind::String) {
            const auto number = NumberInText(literal.text);
            return number && BindNumber(*number, domain, out);
        }
        return false;
    case Domain::Boolean:
        if (literal.kind == WqlLiteral::Kind::Boolean) {
            out.boolean = literal.boolean;
            return true;
        }
        if (literal.kind == WqlLiteral::Kind::Number && literal.integral && literal.magnitude <= 1 &&
            !literal.negative) {
            out.boolean = literal.magnitude == 1;
            return true;
        }
        if (literal.kind == WqlLiteral::Kind::String &&
            (EqualsNoCase(literal.text, L"TRUE") || EqualsNoCase(literal.text, L"FALSE"))) {
            out.boolean = EqualsNoCase(literal.text, L"TRUE");
            return true;
        }
        return false;
    }
    return false;
}

bool Bind(const WqlCondition& condition, const CimClass& cls, Bound& out) {
    out.kind = condition.kind;
    if (condition.kind != WqlCondition::Kind::Compare) {
        out.children.resize(condition.children.size());
        for (std::size_t i = 0; i < condition.children.size(); ++i)
            if (!Bind(condition.children[i], cls, out.children[i])) return false;
        return true;
    }
    const auto property = Resolve(cls, condition.property);
    if (!property) return false;
    out.property = *property;
    out.op = condition.op;
    if (condition.op == WqlOperator::IsNull || condition.op == WqlOperator::IsNotNull) return true;
    const Domain domain = DomainOf(property->type);
    if (condition.op == WqlOperator::Like) {
        if (domain != Domain::Text) return false;
        out.pattern = std::make_shared<WqlLikePattern>(condition.literal.text);
        return true;
    }
    return BindLiteral(condition.literal, domain, out.value);
}

CimValue ValueOf(const CimInstance& instance, const PropertyRef& property, const std::wstring& server) {
    if (property.system) return SystemPropertyValue(instance, property.which, server);
    return instance.values[property.index];
}

bool Apply(WqlOperator op, int order) {
    switch (op) {
    case WqlOperator::Equal:
        return order == 0;
    case WqlOperator::NotEqual:
        return order != 0;
    case WqlOperator::Less:
        return order < 0;
    case WqlOperator::Greater:
        return order > 0;
    case WqlOperator::LessEqual:
        return order <= 0;
    case WqlOperator::GreaterEqual:
        return order >= 0;
    default:
        return false;
    }
}

template <class T>
int Order(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

std::wstring TextOf(const CimValue& v) {
    if (const auto* s = std::get_if<std::wstring>(&v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_wstring(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return std::to_wstring(*u);
    return {};
}

bool Evaluate(const Bound& b, const CimInstance& instance, const std::wstring& server) {
    switch (b.kind) {
    case WqlCondition::Kind::And:
        for (const auto& c : b.children)
            if (!Evaluate(c, instance, server)) return false;
        return true;
    case WqlCondition::Kind::Or:
        for (const auto& c : b.children)
            if (Evaluate(c, instance, server)) return true;
        return false;
    case WqlCondition::Kind::Not:
        return !Evaluate(b.children.front(), instance, server);
    case WqlCondition::Kind::Compare:
        break;
    }
    const CimValue value = ValueOf(instance, b.property, server);
    if (b.op == WqlOperator::IsNull) return IsNull(value);
    if (b.op == WqlOperator::IsNotNull) return !IsNull(value);
    if (IsNull(value)) return false;
    if (b.op == WqlOperator::Like) return b.pattern->Matches(TextOf(value));
    switch (b.value.domain) {
    case Domain::Text:
        return Apply(b.op, CompareNoCase(TextOf(value), b.value.text));
    case Domain::Integer: {
        __int128 v = 0;
        if (const auto* i = std::get_if<std::int64_t>(&value)) v = *i;
        if (const auto* u = std::get_if<std::uint64_t>(&value)) v = *u;
        if (b.value.real) return Apply(b.op, Order(static_cast<double>(v), b.value.number));
        return Apply(b.op, Order(v, b.value.integer));
    }
    case Domain::Real: {
        double v = 0;
        if (const auto* d = std::get_if<double>(&value)) v = *d;
        return Apply(b.op, Order(v, b.value.number));
    }
    case Domain::Boolean: {
        const bool v = std::holds_alternative<bool>(value) && std::get<bool>(value);
        return Apply(b.op, Order(v, b.value.boolean));
    }
    }
    return false;
}

}  // namespace

HRESULT RunQuery(std::wstring_view wql, const SystemRoots& roots, std::shared_ptr<const QueryResult>& out) {
    const auto query = ParseWql(wql);
    if (!query) return WBEM_E_INVALID_QUERY;
    const ClassProvider* provider = FindClassProvider(query->className);
    if (provider == nullptr) return WBEM_E_INVALID_CLASS;
    const CimClass& cls = provider->cls;

    std::vector<bool> keep(cls.Properties().size(), query->allProperties);
    keep[cls.KeyIndex()] = true;
    for (const auto& name : query->properties) {
        const auto property = Resolve(cls, name);
        if (!property) return WBEM_E_INVALID_QUERY;
        if (!property->system) keep[property->index] = true;
    }
    std::optional<Bound> condition;
    if (query->where) {
        condition.emplace();
        if (!Bind(*query->where, cls, *condition)) return WBEM_E_INVALID_QUERY;
    }

    auto result = std::make_shared<QueryResult>();
    if (const auto host = HostName(roots)) result->server = Wide(*host);
    std::vector<CimInstance> all;
    provider->produce(roots, all);
    result->instances.reserve(all.size());
    for (auto& instance : all) {
        if (condition && !Evaluate(*condition, instance, result->server)) continue;
        for (std::size_t i = 0; i < keep.size(); ++i)
            if (!keep[i]) instance.values[i] = std::monostate{};
        result->instances.push_back(std::move(instance));
    }
    out = std::move(result);
    return WBEM_S_NO_ERROR;
}

}  // namespace Lodestar::Wmi
