#include "util/json.h"

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "util/utf.h"

namespace quillmar {
namespace {

constexpr int max_depth = 128;

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Result<JsonNode, std::string> parse_document() {
        skip_blanks();
        JsonNode node;
        if (auto error = parse_value(node, 0)) return fail(std::move(*error));
        skip_blanks();
        if (at_ < text_.size()) {
            advance();
            return fail(at_position("trailing characters", pos_));
        }
        return node;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    JsonPos pos_;

    bool eof() const { return at_ >= text_.size(); }
    char peek() const { return text_[at_]; }
    void advance() {
        if (text_[at_] == '\n') {
            ++pos_.line;
            pos_.column = 0;
        } else {
            ++pos_.column;
        }
        ++at_;
    }
    void skip_blanks() {
        while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            advance();
    }
    std::optional<std::string> error(std::string_view message) {
        return at_position(std::string(message), pos_);
    }
    std::optional<std::string> error_here(std::string_view message) {
        if (!eof()) advance();
        return error(message);
    }

    JsonPos next_pos() const {
        JsonPos p = pos_;
        ++p.column;
        return p;
    }

    std::optional<std::string> parse_value(JsonNode& node, int depth) {
        if (eof()) return error("EOF while parsing a value");
        node.begin = next_pos();
        char c = peek();
        std::optional<std::string> result;
        switch (c) {
            case 'n': result = parse_literal("null"); node.kind = JsonNode::Kind::null; break;
            case 't':
                result = parse_literal("true");
                node.kind = JsonNode::Kind::boolean;
                node.boolean = true;
                break;
            case 'f':
                result = parse_literal("false");
                node.kind = JsonNode::Kind::boolean;
                node.boolean = false;
                break;
            case '"':
                node.kind = JsonNode::Kind::string;
                result = parse_string(node.text);
                break;
            case '[': result = parse_array(node, depth); break;
            case '{': result = parse_object(node, depth); break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    result = parse_number(node);
                } else {
                    return error_here("expected value");
                }
        }
        node.end = pos_;
        return result;
    }

    std::optional<std::string> parse_literal(std::string_view word) {
        for (char expected : word) {
            if (eof()) return error("EOF while parsing a value");
            if (peek() != expected) return error_here("expected ident");
            advance();
        }
        return std::nullopt;
    }

    std::optional<std::string> parse_number(JsonNode& node) {
        std::size_t start = at_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            advance();
        }
        if (eof()) return error("EOF while parsing a value");
        if (peek() == '0') {
            advance();
        } else if (peek() >= '1' && peek() <= '9') {
            while (!eof() && peek() >= '0' && peek() <= '9') advance();
        } else {
            return error_here("invalid number");
        }
        bool is_float = false;
        if (!eof() && peek() == '.') {
            is_float = true;
            advance();
            if (eof() || peek() < '0' || peek() > '9') return error_here("invalid number");
            while (!eof() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!eof() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            advance();
            if (!eof() && (peek() == '+' || peek() == '-')) advance();
            if (eof() || peek() < '0' || peek() > '9') return error_here("invalid number");
            while (!eof() && peek() >= '0' && peek() <= '9') advance();
        }
        node.text = std::string(text_.substr(start, at_ - start));
        if (!is_float) {
            errno = 0;
            if (negative) {
                long long v = std::strtoll(node.text.c_str(), nullptr, 10);
                if (errno != ERANGE) {
                    node.kind = JsonNode::Kind::integer;
                    node.integer = v;
                    return std::nullopt;
                }
            } else {
                unsigned long long v = std::strtoull(node.text.c_str(), nullptr, 10);
                if (errno != ERANGE) {
                    node.kind = JsonNode::Kind::unsigned_integer;
                    node.unsigned_integer = v;
                    return std::nullopt;
                }
            }
        }
        // from_chars, unlike strtod, ignores the C locale: GTK sets the
        // user's, where the decimal point may be a comma.
        double v = 0;
        const char* first = node.text.data();
        auto [end, problem] = std::from_chars(first, first + node.text.size(), v);
        (void)end;
        if (problem == std::errc::result_out_of_range) {
            // Too small is zero, as strtod has it; too large is refused.
            if (node.text.find("e-") == std::string::npos && node.text.find("E-") == std::string::npos)
                return error("number out of range");
            v = node.text[0] == '-' ? -0.0 : 0.0;
        }
        if (!std::isfinite(v)) return error("number out of range");
        node.kind = JsonNode::Kind::floating;
        node.floating = v;
        return std::nullopt;
    }

    std::optional<unsigned> read_hex4() {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            if (eof()) return std::nullopt;
            char c = peek();
            unsigned digit;
            if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
            else return std::nullopt;
            advance();
            value = value * 16 + digit;
        }
        return value;
    }

    std::optional<std::string> parse_string(std::string& out) {
        advance();  // opening quote
        while (true) {
            if (eof()) return error("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                advance();
                return std::nullopt;
            }
            if (c < 0x20) {
                advance();
                return error("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                advance();
                continue;
            }
            advance();
            if (eof()) return error("EOF while parsing a string");
            char e = peek();
            advance();
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    auto first = read_hex4();
                    if (!first) return eof() ? error("EOF while parsing a string") : error_here("invalid escape");
                    char32_t cp = *first;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (eof() || peek() != '\\') return error("unexpected end of hex escape");
                        advance();
                        if (eof() || peek() != 'u') return error("unexpected end of hex escape");
                        advance();
                        auto second = read_hex4();
                        if (!second) return error_here("invalid escape");
                        if (*second < 0xDC00 || *second > 0xDFFF) return error("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: return error("invalid escape");
            }
        }
    }

    // The shared frame of arrays and objects: the opening character, an empty
    // container, members separated by commas, no trailing comma, the closing
    // character. `member` reads one element or one key-value pair.
    template <class Member>
    std::optional<std::string> parse_members(int depth, char close, const char* eof_text,
                                             const char* separator_text, Member member) {
        if (depth + 1 > max_depth) return error_here("recursion limit exceeded");
        advance();
        skip_blanks();
        if (!eof() && peek() == close) {
            advance();
            return std::nullopt;
        }
        while (true) {
            skip_blanks();
            if (eof()) return error(eof_text);
            if (auto e = member()) return e;
            skip_blanks();
            if (eof()) return error(eof_text);
            if (peek() == close) {
                advance();
                return std::nullopt;
            }
            if (peek() != ',') return error_here(separator_text);
            advance();
            skip_blanks();
            if (!eof() && peek() == close) return error_here("trailing comma");
        }
    }

    std::optional<std::string> parse_array(JsonNode& node, int depth) {
        node.kind = JsonNode::Kind::array;
        return parse_members(depth, ']', "EOF while parsing a list", "expected `,` or `]`",
                             [&]() -> std::optional<std::string> {
                                 JsonNode item;
                                 if (auto e = parse_value(item, depth + 1)) return e;
                                 node.items.push_back(std::move(item));
                                 return std::nullopt;
                             });
    }

    std::optional<std::string> parse_object(JsonNode& node, int depth) {
        node.kind = JsonNode::Kind::object;
        return parse_members(
            depth, '}', "EOF while parsing an object", "expected `,` or `}`",
            [&]() -> std::optional<std::string> {
                if (peek() != '"') return error_here("key must be a string");
                std::string key;
                if (auto e = parse_string(key)) return e;
                node.keys.push_back(std::move(key));
                node.key_ends.push_back(pos_);
                skip_blanks();
                if (eof()) return error("EOF while parsing an object");
                if (peek() != ':') return error_here("expected `:`");
                advance();
                skip_blanks();
                JsonNode value;
                if (auto e = parse_value(value, depth + 1)) return e;
                node.items.push_back(std::move(value));
                return std::nullopt;
            });
    }
};

std::string_view expectation(FieldType type) {
    switch (type) {
        case FieldType::string: return "a string";
        case FieldType::boolean: return "a boolean";
        case FieldType::u64: return "u64";
        case FieldType::i64: return "i64";
        case FieldType::f64: return "f64";
        case FieldType::string_array:
        case FieldType::f64_array: return "a sequence";
        case FieldType::any: return "any value";
    }
    return "";
}

std::string type_error(const JsonNode& node, std::string_view expected) {
    JsonPos pos = node.kind == JsonNode::Kind::array || node.kind == JsonNode::Kind::object
                      ? node.begin
                      : node.end;
    return at_position("invalid type: " + node.describe() + ", expected " + std::string(expected),
                       pos);
}

}  // namespace

std::string at_position(std::string message, JsonPos pos) {
    return message + " at line " + std::to_string(pos.line) + " column " +
           std::to_string(pos.column);
}

Result<JsonNode, std::string> parse_json(std::string_view text) {
    return Parser(text).parse_document();
}

std::string JsonNode::describe() const {
    switch (kind) {
        case Kind::null: return "null";
        case Kind::boolean: return std::string("boolean `") + (boolean ? "true" : "false") + "`";
        case Kind::integer:
        case Kind::unsigned_integer: return "integer `" + text + "`";
        case Kind::floating: return "floating point `" + text + "`";
        case Kind::string: return "string " + debug_quote(this->text);
        case Kind::array: return "sequence";
        case Kind::object: return "map";
    }
    return "";
}

std::optional<std::string> check_type(const JsonNode& node, FieldType type) {
    using K = JsonNode::Kind;
    switch (type) {
        case FieldType::any: return std::nullopt;
        case FieldType::string:
            if (node.kind == K::string) return std::nullopt;
            break;
        case FieldType::boolean:
            if (node.kind == K::boolean) return std::nullopt;
            break;
        case FieldType::u64:
            if (node.kind == K::unsigned_integer) return std::nullopt;
            if (node.kind == K::integer)
                return at_position("invalid value: " + node.describe() + ", expected u64", node.end);
            break;
        case FieldType::i64:
            if (node.kind == K::integer) return std::nullopt;
            if (node.kind == K::unsigned_integer) {
                if (node.unsigned_integer <= static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
                return at_position("invalid value: " + node.describe() + ", expected i64", node.end);
            }
            break;
        case FieldType::f64:
            if (node.kind == K::floating || node.kind == K::integer || node.kind == K::unsigned_integer)
                return std::nullopt;
            break;
        case FieldType::string_array:
        case FieldType::f64_array:
            if (node.kind == K::array) {
                FieldType inner = type == FieldType::string_array ? FieldType::string : FieldType::f64;
                for (const auto& item : node.items)
                    if (auto e = check_type(item, inner)) return e;
                return std::nullopt;
            }
            break;
    }
    return type_error(node, expectation(type));
}

Result<Record, std::string> read_record(const JsonNode& node, std::string_view struct_name,
                                        std::span<const FieldSpec> fields, bool allow_array) {
    Record record;
    record.values_.assign(fields.size(), nullptr);
    std::string name = "struct " + std::string(struct_name);
    if (node.kind == JsonNode::Kind::object) {
        for (std::size_t i = 0; i < node.keys.size(); ++i) {
            for (std::size_t f = 0; f < fields.size(); ++f) {
                if (node.keys[i] != fields[f].name) continue;
                if (record.values_[f])
                    return fail(at_position("duplicate field `" + node.keys[i] + "`", node.key_ends[i]));
                if (auto e = check_type(node.items[i], fields[f].type)) return fail(std::move(*e));
                record.values_[f] = &node.items[i];
            }
        }
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (fields[f].required && !record.values_[f])
                return fail(at_position("missing field `" + std::string(fields[f].name) + "`", node.end));
        }
        return record;
    }
    if (node.kind == JsonNode::Kind::array && allow_array) {
        for (std::size_t f = 0; f < fields.size() && f < node.items.size(); ++f) {
            if (auto e = check_type(node.items[f], fields[f].type)) return fail(std::move(*e));
            record.values_[f] = &node.items[f];
        }
        if (node.items.size() > fields.size())
            return fail(at_position("trailing characters", node.items[fields.size()].begin));
        for (std::size_t f = node.items.size(); f < fields.size(); ++f) {
            if (fields[f].required)
                return fail(at_position("invalid length " + std::to_string(node.items.size()) +
                                            ", expected " + name + " with " +
                                            std::to_string(fields.size()) + " elements",
                                        node.end));
        }
        return record;
    }
    return fail(type_error(node, name));
}

std::uint64_t Record::u64(std::size_t field) const { return values_[field]->unsigned_integer; }


void append_json_quoted(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

std::string json_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_json_quoted(out, text);
    return out;
}

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (char32_t c : utf8_to_utf32_lossy(text)) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buffer[16];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
                    out += buffer;
                } else {
                    append_utf8(out, c);
                }
        }
    }
    out += "\"";
    return out;
}

}  // namespace quillmar
