/*
 * Turns a compiled rule set into an endpoint URL or an error message by walking a decision
 * diagram. The constructor reads the bytes once into a RuleSet, binding names to indices and
 * refusing malformed input and cycles, so that evaluation can index its tables without further
 * checks. Each Resolve call then builds its own Evaluation, binds the caller's parameters and
 * follows the diagram from the root, where each condition picks the next reference and may store
 * its value in a variable for later conditions. The walk ends at a result, whose template is
 * filled from the bound values, or at a reference that stands for no result. Texts travel as views
 * into storage that has to outlive the evaluation; the Resolution gets strings of its own.
 */
#include <vexa/kivo/endpoints/BddEngine.h>
#include <vexa/kivo/endpoints/EndpointFunctions.h>
#include <vexa/kivo/endpoints/Partitions.h>

#include <cstring>
#include <forward_list>
#include <new>
#include <optional>

namespace Vexa {
namespace Kivo {
namespace Endpoints {

namespace BddEngineDetail {

// A reference in the diagram is one number with several ranges. 1 and -1 are the terminals, 2 up
// to the node count names a node, and values above kNoResultRef name a result: 100000001 is
// results[0]. kNoResultRef itself means that no rule matched.
constexpr std::int32_t kTrueRef = 1;
constexpr std::int32_t kFalseRef = -1;
constexpr std::int32_t kNoResultRef = 100000000;
// Bounds the recursion of the reader, and with it that of Eval, which follows the same nesting.
constexpr int kMaxExpressionDepth = 16;

// The numbers are the function ids found in the rule set bytes, so they have to stay as they are.
// A new function also needs an entry in FunctionArity, which refuses unlisted ids, and a case in
// Evaluation::Apply.
enum Function : std::uint8_t {
    kIsSet = 0,
    kGetAttr = 2,
    kStringEquals = 4,
    kBooleanEquals = 5,
    kIsValidHostLabel = 11,
    kPartition = 12,
    kParseResourceName = 13
};

// A parameter or variable, first known by name and bound to its index once the whole rule set
// has been read (a reference may name a variable that a later condition assigns).
struct Slot {
    std::string_view name;
    bool isVariable = false;
    // Counts within the variables when isVariable is set, otherwise within the parameters. Until
    // BindSlots has run it is 0 and means nothing.
    std::uint16_t index = 0;
};

// For an Attribute part the slot names the record and `text` the attribute to take from it:
// "{A#b}" has slot A and text b.
struct TemplatePart {
    enum class Kind : std::uint8_t { Literal, Value, Attribute } kind = Kind::Literal;
    std::string_view text;  // the literal, or the attribute name
    Slot slot;
};

using Template = std::vector<TemplatePart>;

// Expressions refer to each other by index, because the vector that holds them moves its elements
// as it grows. The comment on a field names the one kind that uses it.
struct Expression {
    enum class Kind : std::uint8_t { Text = 0x01, Boolean = 0x02, Reference = 0x04, Call = 0x05 };
    explicit Expression(Kind k) : kind(k) {}

    Kind kind;
    bool boolean = false;
    std::uint32_t templateIndex = 0;  // Text
    Slot slot;                        // Reference
    std::uint8_t function = 0;        // Call
    std::uint32_t firstArgument = 0;  // Call: index into RuleSet::arguments
    std::uint16_t argumentCount = 0;
};

struct Parameter {
    std::string_view name;
    bool isBoolean = false;
    bool hasDefault = false;
    bool defaultValue = false;
};

// When `assigns` is empty the condition only decides the branch.
struct Condition {
    std::uint32_t call = 0;  // a Call expression
    std::optional<Slot> assigns;
};

struct Result {
    bool isError = false;
    std::uint32_t expression = 0;  // the URL or the message
    // Handed to the caller as text; the engine does not interpret it.
    std::string_view properties;
};

// References count from 1, so reference n is nodes[n - 1]. The defaults are the exact contents
// that Diagram demands of nodes[0], the terminal entry, which no walk evaluates.
struct Node {
    std::int32_t condition = -1;
    std::int32_t onTrue = kTrueRef;
    std::int32_t onFalse = kFalseRef;
};

// May be moved but not copied: the views of a copy would still point into the string table of the
// original.
struct RuleSet {
    // Own copy of the string table; every view below points into it (a vector's block stays put
    // when the vector is moved).
    std::vector<char> strings;
    std::vector<Parameter> parameters;
    std::vector<std::string_view> variables;
    std::vector<Expression> expressions;
    std::vector<std::uint32_t> arguments;
    std::vector<Template> templates;
    std::vector<Condition> conditions;
    std::vector<Result> results;
    std::int32_t root = kNoResultRef;
    std::vector<Node> nodes;
};

}  // namespace BddEngineDetail

// Reading and evaluation; internal to this file (the named namespace keeps the names apart from
// other files of a unity build).
namespace {
namespace BddEngineImpl {

using namespace BddEngineDetail;

// Argument count of a function, or -1 for an id that the engine does not know.
int FunctionArity(std::uint8_t function) {
    // The reader accepts a call only with exactly this many arguments. Call and Eval both hold
    // arguments in arrays of two, so a function with three would need larger arrays there.
    switch (function) {
        case kIsSet:
        case kPartition:
        case kParseResourceName:
            return 1;
        case kGetAttr:
        case kStringEquals:
        case kBooleanEquals:
        case kIsValidHostLabel:
            return 2;
        default:
            return -1;
    }
}

// Bounds-checked little-endian reader of a compiled rule set.
class RuleSetReader {
public:
    explicit RuleSetReader(ByteCursor bytes) : m_data(bytes.ptr), m_size(bytes.ptr ? bytes.len : 0) {}

    // The order follows the layout and the checks: string references need the table, and the
    // diagram needs the counts of conditions and results. Names are bound last, when all variables
    // are known. A reader is good for one Read, since the position is not rewound and m_rules
    // points to a local.
    std::optional<RuleSet> Read() {
        RuleSet rules;
        m_rules = &rules;
        std::uint32_t tableSize = 0;
        // The size is compared with what is left before anything is copied, so a wrong size can
        // neither read past the input nor cause a large allocation.
        if (!Magic() || !U32(tableSize) || tableSize > Remaining()) return std::nullopt;
        rules.strings.assign(m_data + m_pos, m_data + m_pos + tableSize);
        m_pos += tableSize;

        std::string_view version;
        if (!StringRef(version) || version != "1.1") return std::nullopt;
        if (!Parameters() || !Conditions() || !Results() || !Diagram()) return std::nullopt;
        // Bytes left over after the diagram are refused too, so the input has to match the layout
        // exactly.
        if (m_pos != m_size || !BindSlots() || !IsAcyclic(rules.nodes)) return std::nullopt;
        return rules;
    }

private:
    std::size_t Remaining() const { return m_size - m_pos; }

    bool Magic() {
        // Compares at the start of the data, so it has to be the first read.
        if (Remaining() < 4 || std::memcmp(m_data, "RDPE", 4) != 0) return false;
        m_pos += 4;
        return true;
    }

    bool U8(std::uint8_t& out) {
        if (Remaining() < 1) return false;
        out = m_data[m_pos++];
        return true;
    }

    // A byte that must be 0 or 1.
    bool Flag(bool& out) {
        std::uint8_t byte = 0;
        if (!U8(byte) || byte > 1) return false;
        out = byte == 1;
        return true;
    }

    bool U16(std::uint16_t& out) {
        if (Remaining() < 2) return false;
        out = static_cast<std::uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }

    bool U32(std::uint32_t& out) {
        if (Remaining() < 4) return false;
        out = 0;
        // Goes from the highest byte down, so the bytes 01 02 00 00 give 0x0201 = 513 on a host of
        // either byte order.
        for (int i = 3; i >= 0; --i) out = (out << 8) | m_data[m_pos + i];
        m_pos += 4;
        return true;
    }

    bool I32(std::int32_t& out) {
        std::uint32_t raw = 0;
        if (!U32(raw)) return false;
        out = static_cast<std::int32_t>(raw);
        return true;
    }

    // A count of records that each take at least `minRecordSize` bytes.
    bool Count(std::uint16_t& out, std::size_t minRecordSize) {
        // Checked before the callers reserve space, so a count that the input cannot hold fails at
        // once: three parameters of at least 8 bytes need 24 remaining.
        return U16(out) && static_cast<std::size_t>(out) * minRecordSize <= Remaining();
    }

    // A string reference: offset and length within the table, the string followed by "$$".
    // Length 0 means "no string", accepted only where `allowNone` says so.
    bool StringRef(std::string_view& out, bool allowNone = false) {
        std::uint16_t offset = 0;
        std::uint16_t length = 0;
        if (!U16(offset) || !U16(length)) return false;
        if (length == 0) {
            // The offset is ignored for length 0. The view is cleared even when the call then
            // fails.
            out = {};
            return allowNone;
        }
        const std::vector<char>& table = m_rules->strings;
        // Summed as size_t, since two 16-bit values can exceed 16 bits. Offset 10 and length 5 put
        // the marks at 15 and 16, so the table needs at least 17 bytes.
        const std::size_t end = static_cast<std::size_t>(offset) + length;
        if (end + 2 > table.size() || table[end] != '$' || table[end + 1] != '$') return false;
        out = std::string_view(table.data() + offset, length);
        return true;
    }

    bool Parameters() {
        std::uint16_t count = 0;
        if (!Count(count, 8)) return false;
        m_rules->parameters.reserve(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            Parameter parameter;
            std::uint8_t type = 0;
            bool required = false;
            bool hasBuiltIn = false;
            std::string_view builtIn;
            if (!U8(type) || (type != 1 && type != 2) || !StringRef(parameter.name) || !Flag(parameter.hasDefault))
                return false;
            parameter.isBoolean = type == 2;
            // Only booleans have a settled default encoding.
            if (parameter.hasDefault && (!parameter.isBoolean || !Flag(parameter.defaultValue))) return false;
            // A built-in reference of length 0 names no built-in.
            if (!Flag(required) || !Flag(hasBuiltIn) || (hasBuiltIn && !StringRef(builtIn, true))) return false;
            // Values and references find a parameter by name, so a second one of the same name
            // could not be told apart.
            for (const Parameter& other : m_rules->parameters) {
                if (other.name == parameter.name) return false;
            }
            m_rules->parameters.push_back(parameter);
        }
        return true;
    }

    bool Conditions() {
        std::uint16_t count = 0;
        if (!Count(count, 5)) return false;
        m_rules->conditions.reserve(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            std::uint8_t marker = 0;
            std::uint8_t function = 0;
            Condition condition;
            bool assigns = false;
            if (!U8(marker) || marker != 0x10 || !U8(function) || !Call(function, 0, condition.call) || !Flag(assigns))
                return false;
            if (assigns) {
                // A variable reference of length 0 names no variable: nothing is bound.
                Slot variable;
                // Only the name is kept here. BindSlots gives the variable its index once the
                // conditions have all been read.
                if (!StringRef(variable.name, true)) return false;
                if (!variable.name.empty()) condition.assigns = variable;
            }
            m_rules->conditions.push_back(condition);
        }
        return true;
    }

    // The argument count and arguments of a call to `function`.
    bool Call(std::uint8_t function, int depth, std::uint32_t& out) {
        std::uint16_t argumentCount = 0;
        if (FunctionArity(function) < 0 || !U16(argumentCount) || argumentCount != FunctionArity(function))
            return false;
        // Indices are collected here first because a nested call appends its own arguments while
        // it is being read. Appending them together afterwards keeps each call's arguments
        // adjacent: for f(g(a, b), c) as the first call, g owns entries 0 and 1, and f owns 2 and
        // 3.
        std::uint32_t arguments[2] = {};
        for (std::uint16_t i = 0; i < argumentCount; ++i) {
            if (!Expr(depth + 1, arguments[i])) return false;
        }
        Expression call(Expression::Kind::Call);
        call.function = function;
        call.firstArgument = static_cast<std::uint32_t>(m_rules->arguments.size());
        call.argumentCount = argumentCount;
        m_rules->arguments.insert(m_rules->arguments.end(), arguments, arguments + argumentCount);
        out = Add(call);
        return true;
    }

    bool Expr(int depth, std::uint32_t& out) {
        std::uint8_t kind = 0;
        // A condition's call starts at depth 0 and its arguments at 1, so an expression at depth
        // 16 is still read and one at 17 fails the rule set.
        if (depth > kMaxExpressionDepth || !U8(kind)) return false;
        switch (kind) {
            case 0x01:
                return Text(out);
            case 0x02: {
                Expression boolean(Expression::Kind::Boolean);
                if (!Flag(boolean.boolean)) return false;
                out = Add(boolean);
                return true;
            }
            case 0x04: {
                Expression reference(Expression::Kind::Reference);
                if (!StringRef(reference.slot.name)) return false;
                out = Add(reference);
                return true;
            }
            case 0x05: {
                std::uint8_t function = 0;
                return U8(function) && Call(function, depth, out);
            }
            default:
                return false;
        }
    }

    // A string expression: literal text with "{Name}" and "{Name#attr}" templates.
    bool Text(std::uint32_t& out) {
        std::string_view text;
        if (!StringRef(text, true)) return false;  // length 0: no string, read as empty text
        Template parts;
        // Each pass takes the literal text before a brace, if there is some, and then one
        // placeholder. "a-{Region}.b" gives the literal "a-", the value Region and, in the second
        // pass, the literal ".b". Empty text gives a template without parts.
        while (!text.empty()) {
            const std::size_t open = text.find_first_of("{}");
            if (open != 0) {
                parts.push_back({TemplatePart::Kind::Literal, text.substr(0, open), {}});
                if (open == std::string_view::npos) break;
                text.remove_prefix(open);
            }
            // The search starts behind the opening brace and stops at a brace of either kind, so
            // "{a{b}" is refused, as are a stray "}" and an unclosed "{". Braces therefore cannot
            // appear in literal text.
            const std::size_t close = text.find_first_of("{}", 1);
            if (text[0] != '{' || close == std::string_view::npos || text[close] != '}') return false;
            const std::string_view inner = text.substr(1, close - 1);
            const std::size_t hash = inner.find('#');
            TemplatePart part;
            part.kind = hash == std::string_view::npos ? TemplatePart::Kind::Value : TemplatePart::Kind::Attribute;
            part.slot.name = inner.substr(0, hash);
            if (hash != std::string_view::npos) part.text = inner.substr(hash + 1);
            // Refuses "{}", "{#x}" and "{Name#}", so both names are non-empty from here on.
            if (part.slot.name.empty() || (part.kind == TemplatePart::Kind::Attribute && part.text.empty()))
                return false;
            parts.push_back(part);
            text.remove_prefix(close + 1);
        }
        Expression expression(Expression::Kind::Text);
        expression.templateIndex = static_cast<std::uint32_t>(m_rules->templates.size());
        m_rules->templates.push_back(std::move(parts));
        out = Add(expression);
        return true;
    }

    bool Results() {
        std::uint16_t count = 0;
        if (!Count(count, 6)) return false;
        m_rules->results.reserve(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            std::uint8_t kind = 0;
            std::uint8_t expressionKind = 0;
            Result result;
            if (!U8(kind) || (kind != 0x20 && kind != 0x21) || !U8(expressionKind)) return false;
            result.isError = kind == 0x21;
            if (result.isError) {
                // An error message has to be a string expression, while the URL of an endpoint may
                // also be a single reference.
                if (expressionKind != 0x01 || !Text(result.expression)) return false;
            } else {
                std::uint16_t headerCount = 0;
                if (expressionKind == 0x01) {
                    if (!Text(result.expression)) return false;
                } else {
                    Expression reference(Expression::Kind::Reference);
                    if (expressionKind != 0x04 || !StringRef(reference.slot.name)) return false;
                    result.expression = Add(reference);
                }
                // Header entries have no settled encoding.
                if (!StringRef(result.properties, true) || !U16(headerCount) || headerCount != 0) return false;
            }
            m_rules->results.push_back(result);
        }
        return true;
    }

    bool IsReference(std::int32_t ref) const {
        const auto resultCount = static_cast<std::int32_t>(m_rules->results.size());
        // The lower bound is 2 because 1 is the true terminal. With 5 nodes and 3 results the
        // accepted values are -1, 1, 2 to 5 and 100000000 to 100000003.
        return ref == kTrueRef || ref == kFalseRef || (ref >= 2 && ref <= m_nodeCount) ||
               (ref >= kNoResultRef && ref <= kNoResultRef + resultCount);
    }

    bool Diagram() {
        std::uint16_t nodeBytes = 0;
        std::uint16_t nodeFormat = 0;
        if (!I32(m_rules->root) || !I32(m_nodeCount) || !U16(nodeBytes) || !U16(nodeFormat)) return false;
        // Multiplied in 64 bits because the count is an unchecked 32-bit value. The match with the
        // 16-bit nodeBytes limits the diagram to 5461 nodes of 12 bytes, which keeps node
        // references far below kNoResultRef.
        if (m_nodeCount < 1 || static_cast<std::int64_t>(m_nodeCount) * 12 != nodeBytes || nodeFormat != 1 ||
            nodeBytes > Remaining())
            return false;
        m_rules->nodes.reserve(static_cast<std::size_t>(m_nodeCount));
        // Has to wait until m_nodeCount and the results are known, as IsReference compares with
        // both.
        if (!IsReference(m_rules->root)) return false;
        const auto conditionCount = static_cast<std::int32_t>(m_rules->conditions.size());
        for (std::int32_t i = 0; i < m_nodeCount; ++i) {
            Node node;
            if (!I32(node.condition) || !I32(node.onTrue) || !I32(node.onFalse)) return false;
            if (i == 0) {
                if (node.condition != -1 || node.onTrue != kTrueRef || node.onFalse != kFalseRef) return false;
            } else if (node.condition < 0 || node.condition >= conditionCount || !IsReference(node.onTrue) ||
                       !IsReference(node.onFalse)) {
                return false;
            }
            m_rules->nodes.push_back(node);
        }
        return true;
    }

    // Binds every name to a parameter or to an assigned variable.
    bool BindSlots() {
        for (Condition& condition : m_rules->conditions) {
            if (!condition.assigns) continue;
            // A variable may not share its name with a parameter; otherwise a reference to that
            // name could mean either.
            for (const Parameter& parameter : m_rules->parameters) {
                if (parameter.name == condition.assigns->name) return false;
            }
            std::vector<std::string_view>& variables = m_rules->variables;
            // Conditions that assign the same name share one index, so the one that held last
            // during a walk supplies the value.
            std::size_t index = 0;
            while (index < variables.size() && variables[index] != condition.assigns->name) ++index;
            if (index == variables.size()) variables.push_back(condition.assigns->name);
            condition.assigns->isVariable = true;
            condition.assigns->index = static_cast<std::uint16_t>(index);
        }
        // This pass comes after the variables have been collected, so an expression may use a name
        // that a later condition assigns. A name found nowhere fails the whole rule set.
        for (Expression& expression : m_rules->expressions) {
            if (expression.kind == Expression::Kind::Reference && !Bind(expression.slot)) return false;
        }
        for (Template& parts : m_rules->templates) {
            for (TemplatePart& part : parts) {
                if (part.kind == TemplatePart::Kind::Literal) continue;
                // Only variables hold records with attributes.
                if (!Bind(part.slot) || (part.kind == TemplatePart::Kind::Attribute && !part.slot.isVariable))
                    return false;
            }
        }
        return true;
    }

    // Leaves isVariable false for a parameter. The order of the two searches does not matter,
    // because BindSlots has already refused names that occur in both lists.
    bool Bind(Slot& slot) const {
        for (std::size_t i = 0; i < m_rules->parameters.size(); ++i) {
            if (m_rules->parameters[i].name == slot.name) {
                slot.index = static_cast<std::uint16_t>(i);
                return true;
            }
        }
        for (std::size_t i = 0; i < m_rules->variables.size(); ++i) {
            if (m_rules->variables[i] == slot.name) {
                slot.isVariable = true;
                slot.index = static_cast<std::uint16_t>(i);
                return true;
            }
        }
        return false;
    }

    // Depth-first search for a node reachable from itself.
    static bool IsAcyclic(const std::vector<Node>& nodes) {
        // kOnPath marks nodes on the current path, and only meeting one of those again is a cycle.
        // Meeting a kDone node is fine: two branches may lead to the same node.
        enum : std::uint8_t { kUnvisited, kOnPath, kDone };
        std::vector<std::uint8_t> state(nodes.size(), kUnvisited);
        // An explicit stack in place of recursion, so a long chain of nodes does not use up the
        // call stack.
        std::vector<std::pair<std::size_t, int>> path;  // node, next edge to follow
        const auto nodeOf = [&](std::int32_t ref) -> std::size_t {
            // Answers 0 for terminals and results, which have no outgoing edges. Index 0 is free
            // for this because it is the terminal entry.
            return ref >= 2 && static_cast<std::size_t>(ref) <= nodes.size() ? static_cast<std::size_t>(ref - 1) : 0;
        };
        // Starts from every node, not just the root, so a cycle that the root cannot reach is
        // refused as well.
        for (std::size_t start = 1; start < nodes.size(); ++start) {
            if (state[start] != kUnvisited) continue;
            state[start] = kOnPath;
            path.emplace_back(start, 0);
            while (!path.empty()) {
                // Copied out of the path, because the emplace_back further down may move its
                // elements. The edge counter advances first, so the node continues with its other
                // edge when the search returns to it.
                const std::size_t node = path.back().first;
                const int edge = path.back().second++;
                if (edge == 2) {
                    state[node] = kDone;
                    path.pop_back();
                    continue;
                }
                const std::size_t next = nodeOf(edge == 0 ? nodes[node].onTrue : nodes[node].onFalse);
                if (next == 0) continue;
                if (state[next] == kOnPath) return false;
                if (state[next] == kUnvisited) {
                    state[next] = kOnPath;
                    path.emplace_back(next, 0);
                }
            }
        }
        return true;
    }

    // Answers an index, which stays valid while later expressions are added; a pointer or
    // reference would not.
    std::uint32_t Add(const Expression& expression) {
        m_rules->expressions.push_back(expression);
        return static_cast<std::uint32_t>(m_rules->expressions.size() - 1);
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    RuleSet* m_rules = nullptr;
    std::int32_t m_nodeCount = 0;
};

// A value during evaluation. Texts point into the rule set, the caller's parameters, the
// partition data or the evaluation's scratch storage; records into the partition data or the
// evaluation's storage.
struct Value {
    // None stands for "no value": an unset parameter, an unbound variable, a missing attribute or
    // a function given the wrong types. It is what isSet tests for, and it is different from false
    // and from an empty text.
    enum class Kind : std::uint8_t { None, Boolean, Text, Partition, ResourceName } kind = Kind::None;
    bool boolean = false;
    std::string_view text;
    const Partition* partition = nullptr;
    const ResourceName* resourceName = nullptr;

    static Value Bool(bool b) {
        Value v;
        v.kind = Kind::Boolean;
        v.boolean = b;
        return v;
    }
    static Value Str(std::string_view s) {
        Value v;
        v.kind = Kind::Text;
        v.text = s;
        return v;
    }
};

// An unknown attribute, or a value that is not a record, falls through to None and is not reported
// as an error here.
Value AttributeOf(const Value& record, std::string_view attribute) {
    if (record.kind == Value::Kind::Partition) {
        const Partition& p = *record.partition;
        if (attribute == "name") return Value::Str(p.name);
        if (attribute == "dnsSuffix") return Value::Str(p.dnsSuffix);
        if (attribute == "dualStackDnsSuffix") return Value::Str(p.dualStackDnsSuffix);
        if (attribute == "supportsFIPS") return Value::Bool(p.supportsFIPS);
        if (attribute == "supportsDualStack") return Value::Bool(p.supportsDualStack);
    } else if (record.kind == Value::Kind::ResourceName) {
        const ResourceName& n = *record.resourceName;
        if (attribute == "partition") return Value::Str(n.partition);
        if (attribute == "service") return Value::Str(n.service);
        if (attribute == "region") return Value::Str(n.region);
        if (attribute == "accountId") return Value::Str(n.accountId);
        if (attribute == "resourceId") return Value::Str(n.resourceId);
    }
    return {};
}

// One resolution: parameter values, variables bound so far and scratch texts.
class Evaluation {
public:
    // Parameters and variables start as None. The rule set and the partitions are held by
    // reference and have to outlive the evaluation.
    Evaluation(const RuleSet& rules, const PartitionTable& partitions)
        : m_rules(rules), m_partitions(partitions), m_parameters(rules.parameters.size()),
          m_variables(rules.variables.size()) {}

    // Binds the given values; answers an error message when one has the wrong type.
    std::optional<std::string> BindParameters(const std::vector<ParameterValue>& given) {
        for (std::size_t i = 0; i < m_rules.parameters.size(); ++i) {
            const Parameter& parameter = m_rules.parameters[i];
            const ParameterValue* chosen = nullptr;
            // Without a break, the last of several values with the same name wins. Given names
            // that the rule set does not declare are ignored.
            for (const ParameterValue& value : given) {
                if (value.name == parameter.name) chosen = &value;
            }
            if (!chosen) {
                // Without a default the parameter stays None, which conditions can test with
                // isSet.
                if (parameter.hasDefault) m_parameters[i] = Value::Bool(parameter.defaultValue);
                continue;
            }
            const ParameterValue::Type expected =
                parameter.isBoolean ? ParameterValue::Type::Boolean : ParameterValue::Type::String;
            if (chosen->type != expected)
                return "Endpoint resolution failed: parameter " + std::string(parameter.name) + " has the wrong type";
            // A text is only viewed, so the caller's parameters have to stay alive until Run has
            // finished.
            m_parameters[i] = parameter.isBoolean ? Value::Bool(chosen->boolValue) : Value::Str(chosen->stringValue);
        }
        return std::nullopt;
    }

    Resolution Run() {
        std::int32_t ref = m_rules.root;
        // The reader refused cycles, so every walk ends after at most one visit per node.
        while (ref >= 2 && ref < kNoResultRef) {
            // Reference 2 is nodes[1]. The reader has checked the node's condition index and both
            // references, so no bounds are tested here.
            const Node& node = m_rules.nodes[static_cast<std::size_t>(ref - 1)];
            ref = Holds(m_rules.conditions[static_cast<std::size_t>(node.condition)]) ? node.onTrue : node.onFalse;
        }
        // Covers the two terminals as well as kNoResultRef: each of them ends the walk without a
        // result.
        if (ref <= kNoResultRef) return Resolution::Error(BddEngine::kNoRuleMessage);
        return Finish(m_rules.results[static_cast<std::size_t>(ref - kNoResultRef - 1)]);
    }

private:
    bool Holds(const Condition& condition) {
        const Value value = Eval(condition.call);
        // A boolean decides by its value; anything else holds if it is present, so an empty text
        // or a record counts as true.
        const bool holds = value.kind == Value::Kind::Boolean ? value.boolean : value.kind != Value::Kind::None;
        // Stored only when the condition holds. Otherwise the variable keeps what it had, which is
        // None unless an earlier condition on the path assigned it.
        if (holds && condition.assigns) m_variables[condition.assigns->index] = value;
        return holds;
    }

    Resolution Finish(const Result& result) {
        const Expression& expression = m_rules.expressions[result.expression];
        std::string text;
        if (expression.kind == Expression::Kind::Reference) {
            const Value& value = Lookup(expression.slot);
            if (value.kind != Value::Kind::Text) return MissingValue(expression.slot.name);
            // The referenced text becomes the whole URL unchanged; the host check on filled-in
            // values belongs to templates.
            text.assign(value.text);
        } else {
            const Template& parts = m_rules.templates[expression.templateIndex];
            // The host check is on for endpoints only, since an error message may contain text of
            // any form.
            if (const TemplatePart* failed = Fill(parts, !result.isError, text)) return MissingValue(failed->slot.name);
        }
        if (result.isError) return Resolution::Error(std::move(text));
        return Resolution::Endpoint(std::move(text), std::string(result.properties));
    }

    static Resolution MissingValue(std::string_view name) {
        return Resolution::Error("Endpoint resolution failed: no usable value for {" + std::string(name) + "}");
    }

    const Value& Lookup(const Slot& slot) const {
        return slot.isVariable ? m_variables[slot.index] : m_parameters[slot.index];
    }

    // Appends the filled template to `out`; answers the part that had no usable value, or null.
    // For a URL every filled-in value must be a host name.
    const TemplatePart* Fill(const Template& parts, bool forUrl, std::string& out) const {
        // Stops at the first part it cannot fill. `out` then holds the text up to that part, and
        // the callers discard it. The part is returned so that Finish can name the missing slot in
        // its message.
        for (const TemplatePart& part : parts) {
            if (part.kind == TemplatePart::Kind::Literal) {
                out.append(part.text);
                continue;
            }
            const Value& slot = Lookup(part.slot);
            // An attribute of an unbound variable is None here and ends the filling like an unset
            // value.
            const Value value = part.kind == TemplatePart::Kind::Value ? slot : AttributeOf(slot, part.text);
            if (value.kind != Value::Kind::Text || (forUrl && !IsValidHostLabel(value.text, true))) return &part;
            out.append(value.text);
        }
        return nullptr;
    }

    Value Eval(std::uint32_t index) {
        const Expression& expression = m_rules.expressions[index];
        switch (expression.kind) {
            case Expression::Kind::Boolean:
                return Value::Bool(expression.boolean);
            case Expression::Kind::Reference:
                return Lookup(expression.slot);
            case Expression::Kind::Text: {
                const Template& parts = m_rules.templates[expression.templateIndex];
                // A lone literal is answered as a view into the rule set, without a copy in the
                // scratch list.
                if (parts.size() == 1 && parts[0].kind == TemplatePart::Kind::Literal) return Value::Str(parts[0].text);
                std::string filled;
                // One missing value makes the whole text None, so isSet on such a template is
                // false.
                if (Fill(parts, false, filled)) return {};
                // The list keeps its elements in place when another is added, so views handed out
                // earlier stay valid. In a vector they could dangle, because growth moves the
                // strings.
                m_scratch.push_front(std::move(filled));
                return Value::Str(m_scratch.front());
            }
            case Expression::Kind::Call:
                break;
        }
        // Arguments are evaluated before the function sees them, without short-circuiting. A
        // function of one argument gets None as its second.
        Value arguments[2];
        for (std::uint16_t i = 0; i < expression.argumentCount; ++i) {
            arguments[i] = Eval(m_rules.arguments[expression.firstArgument + i]);
        }
        return Apply(expression.function, arguments[0], arguments[1]);
    }

    // Arguments of the wrong kind give None and not an error, and Holds treats that like false.
    // Comparing an unset text with "a" therefore takes the onFalse branch.
    Value Apply(std::uint8_t function, const Value& first, const Value& second) {
        using Kind = Value::Kind;
        switch (function) {
            case kIsSet:
                // Answers a boolean even for None, so a variable assigned by such a condition
                // holds true, not the value that was tested.
                return Value::Bool(first.kind != Kind::None);
            case kGetAttr:
                return second.kind == Kind::Text ? AttributeOf(first, second.text) : Value{};
            case kStringEquals:
                if (first.kind != Kind::Text || second.kind != Kind::Text) return {};
                return Value::Bool(first.text == second.text);
            case kBooleanEquals:
                if (first.kind != Kind::Boolean || second.kind != Kind::Boolean) return {};
                return Value::Bool(first.boolean == second.boolean);
            case kIsValidHostLabel:
                if (first.kind != Kind::Text || second.kind != Kind::Boolean) return {};
                return Value::Bool(IsValidHostLabel(first.text, second.boolean));
            case kPartition: {
                if (first.kind != Kind::Text) return {};
                Value v;
                v.partition = m_partitions.FindForRegion(first.text);
                // The kind is set only when a partition was found; otherwise the value stays None
                // and the condition fails.
                if (v.partition) v.kind = Kind::Partition;
                return v;
            }
            default: {  // kParseResourceName, the only other id the reader lets through
                if (first.kind != Kind::Text) return {};
                Value v;
                if (const std::optional<ResourceName> name = ParseResourceName(first.text)) {
                    // Kept in the evaluation's list because the value, and a variable that may
                    // receive it, only point to the record. List elements do not move when more
                    // are added.
                    m_resourceNames.push_front(*name);
                    v.kind = Kind::ResourceName;
                    v.resourceName = &m_resourceNames.front();
                }
                return v;
            }
        }
    }

    const RuleSet& m_rules;
    const PartitionTable& m_partitions;
    std::vector<Value> m_parameters;
    std::vector<Value> m_variables;
    std::forward_list<std::string> m_scratch;
    std::forward_list<ResourceName> m_resourceNames;
};

}  // namespace BddEngineImpl
}  // namespace

// Lives in memory from the caller's allocator and remembers that allocator, so ReleaseHandle needs
// nothing else to free it.
struct BddEngine::NativeHandle {
    Allocator* allocator;
    BddEngineDetail::RuleSet rules;
    PartitionTable partitions;
};

BddEngine::BddEngine(ByteCursor ruleSet, ByteCursor partitions, Allocator* allocator) {
    // A null allocator, a refused rule set or unreadable partition data all leave an engine
    // without a handle. Construction does not report it; Resolve then answers kNoEngineMessage on
    // each call.
    if (!allocator) return;
    std::optional<BddEngineDetail::RuleSet> rules = BddEngineImpl::RuleSetReader(ruleSet).Read();
    std::optional<PartitionTable> table = PartitionTable::Parse(partitions);
    if (!rules || !table) return;
    // An allocator that answers nothing has run out of memory: that fails the construction, as
    // any other allocation of it does, rather than leaving an engine that looks like a bad rule set.
    void* memory = allocator->acquire(sizeof(NativeHandle));
    if (!memory) throw std::bad_alloc();
    // Moving the rule set keeps its views valid, because the string table's block changes owner
    // without changing place.
    m_handle = new (memory) NativeHandle{allocator, std::move(*rules), std::move(*table)};
}

BddEngine::~BddEngine() {
    if (m_handle) ReleaseHandle(m_handle);
}

// The source is left without a handle, so its destructor releases nothing and its Resolve answers
// kNoEngineMessage.
BddEngine::BddEngine(BddEngine&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }

BddEngine& BddEngine::operator=(BddEngine&& other) noexcept {
    // Without this test, assigning an engine to itself would release the handle and then keep
    // using it.
    if (this != &other) {
        if (m_handle) ReleaseHandle(m_handle);
        m_handle = other.m_handle;
        other.m_handle = nullptr;
    }
    return *this;
}

void BddEngine::ReleaseHandle(NativeHandle* handle) {
    // Read before the destructor runs, because the handle's members are gone afterwards while the
    // memory still has to be given back.
    Allocator* allocator = handle->allocator;
    handle->~NativeHandle();
    allocator->release(handle);
}

Resolution BddEngine::Resolve(const std::vector<ParameterValue>& parameters) const {
    if (!m_handle) return Resolution::Error(kNoEngineMessage);
    // A fresh evaluation per call, so variables and scratch texts from one resolution cannot reach
    // another.
    BddEngineImpl::Evaluation evaluation(m_handle->rules, m_handle->partitions);
    // A parameter of the wrong type ends the resolution before a condition is evaluated.
    if (std::optional<std::string> error = evaluation.BindParameters(parameters)) {
        return Resolution::Error(std::move(*error));
    }
    return evaluation.Run();
}

}  // namespace Endpoints
}  // namespace Kivo
}  // namespace Vexa
