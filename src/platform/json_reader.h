// Strict JSON reader: one value in UTF-8 text, nothing else.
//
// Refused: a leading byte-order mark, white space other than blank, tab, line
// feed and carriage return, invalid UTF-8, raw control characters in strings,
// escapes that name a lone surrogate, numbers out of the double range (but
// where a record reader skips them), and anything but white space after the
// value. Built on nlohmann-json's SAX
// parser, which keeps its own nesting on the heap, so deep nesting never
// exhausts the stack; `JsonValue` also copies and destroys without recursion.
// Every function takes any bytes and answers with a value or none; none of
// them throws. Stateless and safe to call from any thread.
//
// Callers: the stored registration and log path readers, the pairing claim's
// reply reader (`read_string_record`) and the command dispatcher (`parse_json`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

struct JsonMember;

// A parsed value. Objects keep their members in document order, repeated keys
// included, so a caller can tell a key given twice.
class JsonValue {
 public:
  enum class Kind { kNull, kBoolean, kInteger, kUnsigned, kFloat, kString, kArray, kObject };

  JsonValue();  // null
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  static JsonValue make_null();
  static JsonValue make_boolean(bool value);
  static JsonValue make_integer(std::int64_t value);
  static JsonValue make_unsigned(std::uint64_t value);
  static JsonValue make_float(double value);
  static JsonValue make_string(std::string value);
  static JsonValue make_array();
  static JsonValue make_object();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_boolean() const { return kind_ == Kind::kBoolean; }
  // kInteger holds negative whole numbers, kUnsigned the others that fit 64
  // bits; every other number (a fraction, an exponent, a bigger value) is kFloat.
  bool is_number() const {
    return kind_ == Kind::kInteger || kind_ == Kind::kUnsigned || kind_ == Kind::kFloat;
  }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_object() const { return kind_ == Kind::kObject; }

  // Accessors read the field of the value's kind; other kinds give the zero value.
  bool as_boolean() const { return boolean_; }
  std::int64_t as_integer() const { return integer_; }
  std::uint64_t as_unsigned() const { return unsigned_; }
  double as_float() const { return float_; }
  const std::string& as_string() const { return string_; }
  const std::vector<JsonValue>& items() const { return items_; }
  const std::vector<JsonMember>& members() const { return members_; }
  std::vector<JsonValue>& items() { return items_; }
  std::vector<JsonMember>& members() { return members_; }

  // The first member called `key`, or null when there is none.
  const JsonValue* find(std::string_view key) const;
  // How many members are called `key`.
  std::size_t count(std::string_view key) const;

 private:
  void move_children_to(std::vector<JsonValue>& pending);
  void copy_from(const JsonValue& other);

  Kind kind_ = Kind::kNull;
  bool boolean_ = false;
  std::int64_t integer_ = 0;
  std::uint64_t unsigned_ = 0;
  double float_ = 0;
  std::string string_;
  std::vector<JsonValue> items_;
  std::vector<JsonMember> members_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

inline constexpr std::size_t kJsonUnlimitedDepth = std::numeric_limits<std::size_t>::max();

// The whole text as one value. With `max_depth`, a value nested deeper than
// that (the top level is depth 1) gives none; by default depth is unbounded
// and costs only memory.
std::optional<JsonValue> parse_json(std::string_view text,
                                    std::size_t max_depth = kJsonUnlimitedDepth);

// The whole text as one JSON string, unescaped; any other value gives none.
std::optional<std::string> read_json_string(std::string_view text);

// A record of strings in either of two forms:
// - an object in which each of `keys` is present exactly once with a string
//   value (keys compared after unescaping, exactly; any order); members with
//   other keys are skipped whatever their value (a number beyond the double
//   range too), without building it, and may repeat;
// - an array of exactly keys.size() strings, in the order of `keys`.
// Gives the strings in the order of `keys`; anything else (a missing or
// repeated key, a value that is not a string, another top-level type) gives none.
std::optional<std::vector<std::string>> read_string_record(std::string_view text,
                                                           std::span<const std::string_view> keys);

// `text` with every number beyond the double range outside strings (with
// `integers_only`, every such integer) written as 0, or none when it holds no
// such number. The record reader reads such a text again (see above).
std::optional<std::string> with_huge_numbers_as_zero(std::string_view text,
                                                     bool integers_only = false);

}  // namespace qd
