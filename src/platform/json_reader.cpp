#include "platform/json_reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "platform/ascii.h"

namespace qd {

// ---- SAX plumbing ----

namespace {

using Json = nlohmann::json;

// Base of our handlers: binary values never occur in JSON text, and a parse
// error ends the parse.
class Handler : public nlohmann::json_sax<Json> {
 public:
  bool binary(binary_t& /*val*/) override { return false; }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*ex*/) override {
    return false;
  }
};

// Runs the strict parse. nlohmann itself accepts only blank, tab, line feed and
// carriage return as white space, refuses raw controls, bad UTF-8 and lone
// surrogates in strings, and with `strict` anything after the value; it skips
// a leading byte-order mark, which we refuse here. Its lexer also takes a NUL
// byte outside a string as the end of the input, so "{}\0x" would pass; no NUL
// byte can be part of valid JSON text (inside a string it is a raw control
// character), so a text holding one is refused at once.
bool run_strict(std::string_view text, Handler& handler) {
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return false;
  try {
    return Json::sax_parse(text.begin(), text.end(), &handler, Json::input_format_t::json,
                           /*strict=*/true, /*ignore_comments=*/false);
  } catch (...) {  // allocation failure on huge input
    return false;
  }
}

class StringReader final : public Handler {
 public:
  bool null() override { return false; }
  bool boolean(bool /*val*/) override { return false; }
  bool number_integer(number_integer_t /*val*/) override { return false; }
  bool number_unsigned(number_unsigned_t /*val*/) override { return false; }
  bool number_float(number_float_t /*val*/, const string_t& /*s*/) override { return false; }
  bool string(string_t& val) override {
    value_ = std::move(val);
    return true;
  }
  bool start_object(std::size_t /*elements*/) override { return false; }
  bool start_array(std::size_t /*elements*/) override { return false; }
  bool key(string_t& /*val*/) override { return false; }
  bool end_object() override { return false; }
  bool end_array() override { return false; }

  std::optional<std::string> value_;
};

// Reads the record form of `read_string_record` while nlohmann walks the
// text: only the top-level container is looked at; deeper values of skipped
// members pass by without being kept.
class RecordReader final : public Handler {
 public:
  explicit RecordReader(std::span<const std::string_view> keys)
      : keys_(keys), values_(keys.size()) {}

  bool null() override { return scalar(nullptr); }
  bool boolean(bool /*val*/) override { return scalar(nullptr); }
  bool number_integer(number_integer_t /*val*/) override { return scalar(nullptr); }
  bool number_unsigned(number_unsigned_t /*val*/) override { return scalar(nullptr); }
  bool number_float(number_float_t /*val*/, const string_t& /*s*/) override {
    return scalar(nullptr);
  }
  bool string(string_t& val) override { return scalar(&val); }
  bool start_object(std::size_t /*elements*/) override { return open(Form::kObject); }
  bool start_array(std::size_t /*elements*/) override { return open(Form::kArray); }
  bool key(string_t& val) override {
    if (depth_ != 1) return true;
    wanted_ = -1;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == val) {
        if (values_[i]) return false;  // given twice
        wanted_ = static_cast<long>(i);
      }
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) override {
    number_overflow_ = ex.id == 406;  // "number overflow": beyond the double range
    return false;
  }

  // Whether the parse stopped at a number beyond the double range.
  bool stopped_at_huge_number() const { return number_overflow_; }

  std::optional<std::vector<std::string>> result() {
    if (form_ == Form::kNone) return std::nullopt;
    if (form_ == Form::kArray && next_item_ != keys_.size()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(values_.size());
    for (auto& value : values_) {
      if (!value) return std::nullopt;
      out.push_back(std::move(*value));
    }
    return out;
  }

 private:
  enum class Form { kNone, kObject, kArray };

  // A value that is a direct child of the top-level container must be one of
  // the record's strings unless it belongs to a skipped member.
  bool wanted_here() const { return depth_ == 1 && (form_ == Form::kArray || wanted_ >= 0); }

  bool scalar(std::string* text) {
    if (depth_ == 0) return false;  // the top level must be an object or an array
    if (!wanted_here()) return true;
    if (text == nullptr) return false;
    if (form_ == Form::kArray) {
      if (next_item_ >= values_.size()) return false;
      values_[next_item_++] = std::move(*text);
    } else {
      values_[static_cast<std::size_t>(wanted_)] = std::move(*text);
      wanted_ = -1;
    }
    return true;
  }
  bool open(Form form) {
    if (depth_ == 0) {
      form_ = form;
    } else if (wanted_here()) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::span<const std::string_view> keys_;
  std::vector<std::optional<std::string>> values_;
  Form form_ = Form::kNone;
  std::size_t depth_ = 0;
  long wanted_ = -1;  // index in keys_ of the member whose value comes next
  std::size_t next_item_ = 0;
  bool number_overflow_ = false;
};

// Whether `token` is one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < token.size() && is_ascii_digit(token[i])) ++i;
    return i > start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

}  // namespace

std::optional<std::string> read_json_string(std::string_view text) {
  StringReader reader;
  if (!run_strict(text, reader)) return std::nullopt;
  return std::move(reader.value_);
}

std::optional<std::string> with_huge_numbers_as_zero(std::string_view text, bool integers_only) {
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      const std::size_t n = c == '\\' && i + 1 < text.size() ? 2 : 1;
      out.append(text.substr(i, n));
      in_string = c != '"';
      i += n;
      continue;
    }
    if (c != '-' && !is_ascii_digit(c)) {
      out.push_back(c);
      in_string = c == '"';
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() &&
           (is_ascii_digit(text[end]) || std::strchr("+-.eE", text[end]) != nullptr))
      ++end;
    const std::string token(text.substr(i, end - i));
    const bool integer = token.find_first_of(".eE") == std::string::npos;
    if (is_json_number(token) && (integer || !integers_only) &&
        !std::isfinite(std::strtod(token.c_str(), nullptr))) {
      out.push_back('0');
      changed = true;
    } else {
      out.append(token);
    }
    i = end;
  }
  if (!changed) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> read_string_record(std::string_view text,
                                                           std::span<const std::string_view> keys) {
  try {
    RecordReader reader(keys);
    if (run_strict(text, reader)) return reader.result();
    if (!reader.stopped_at_huge_number()) return std::nullopt;
    // nlohmann refuses a number beyond the double range before the reader can
    // skip it. A number in a record is either skipped or a fault (the record
    // holds strings), so the text reads the same with such numbers as 0.
    const auto tamed = with_huge_numbers_as_zero(text);
    if (!tamed) return std::nullopt;
    RecordReader again(keys);
    if (!run_strict(*tamed, again)) return std::nullopt;
    return again.result();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qd
