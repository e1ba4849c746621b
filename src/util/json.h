#pragma once
// A strict JSON reader that keeps positions, and a record reader on top of it
// that the program's files share (settings, history lines, manifests, the
// telemetry identity, recogniser results). Error texts carry "at line L
// column C" like the common JSON readers do.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace quillmar {

using Json = nlohmann::ordered_json;

struct JsonPos {
    std::size_t line = 1;
    std::size_t column = 0;
};

struct JsonNode {
    enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string text;               // string value, or the number as written
    std::vector<JsonNode> items;    // array items, or object values
    std::vector<std::string> keys;  // object keys, parallel to items
    std::vector<JsonPos> key_ends;  // position after each key
    JsonPos begin;                  // position of the first character
    JsonPos end;                    // position after the last character

    // "integer `5`", "string \"x\"", "map" ... as used in type errors.
    std::string describe() const;
};

// Parses exactly one JSON value with only blanks around it.
Result<JsonNode, std::string> parse_json(std::string_view text);

std::string at_position(std::string message, JsonPos pos);

enum class FieldType { string, boolean, u64, i64, f64, string_array, f64_array, any };

struct FieldSpec {
    std::string_view name;
    FieldType type;
    bool required;
};

class Record {
public:
    bool has(std::size_t field) const { return values_[field] != nullptr; }
    const JsonNode& node(std::size_t field) const { return *values_[field]; }
    const std::string& string(std::size_t field) const { return values_[field]->text; }
    bool boolean(std::size_t field) const { return values_[field]->boolean; }
    std::uint64_t u64(std::size_t field) const;

private:
    friend Result<Record, std::string> read_record(const JsonNode&, std::string_view,
                                                   std::span<const FieldSpec>, bool);
    std::vector<const JsonNode*> values_;
};

enum RecordForms : bool { object_only = false, object_or_array = true };

// Reads `node` as a record: an object (unknown keys skipped, a repeated key
// rejected, required keys present) or, when allowed, an array of the fields
// in order (required ones first). Every value must have its field's type.
// The record points into `node`, which must outlive it.
Result<Record, std::string> read_record(const JsonNode& node, std::string_view struct_name,
                                        std::span<const FieldSpec> fields,
                                        bool allow_array = object_or_array);

// Checks one value against a type; answers the error text (with position).
std::optional<std::string> check_type(const JsonNode& node, FieldType type);

// Compact JSON string literal: quote, backslash and control characters
// escaped, everything else as UTF-8.
std::string json_quote(std::string_view text);
void append_json_quoted(std::string& out, std::string_view text);

// Debug form of a text: quoted, with \" \\ \n \r \t \0 and \u{..} escapes.
std::string debug_quote(std::string_view text);

}  // namespace quillmar
