#include "platform/json_rewrite.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json_writer.h"

namespace qd {

namespace {

// nlohmann SAX handler that writes as it reads. Objects remember where each
// member begins in `out` and its key, so that one whose keys do not ascend can
// be put in order when it closes.
class Rewriter {
 public:
  using json = nlohmann::json;

  explicit Rewriter(std::string& out) : out_(out) {}

  bool null() {
    before_value();
    out_.append("null");
    return true;
  }
  bool boolean(bool value) {
    before_value();
    out_.append(value ? "true" : "false");
    return true;
  }
  bool number_integer(json::number_integer_t value) {
    before_value();
    append_json_int(out_, value);
    return true;
  }
  bool number_unsigned(json::number_unsigned_t value) {
    before_value();
    append_json_uint(out_, value);
    return true;
  }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    before_value();
    // An integer too large for 64 bits arrives here: keep it as written.
    if (text.find_first_of(".eE") == std::string::npos) {
      out_.append(text);
    } else {
      append_json_double(out_, value);
    }
    return true;
  }
  bool string(json::string_t& value) {
    before_value();
    append_json_string(out_, value);
    return true;
  }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    before_value();
    out_.push_back('{');
    containers_.push_back({true, true, 0, keys_used_, starts_.size()});
    return true;
  }
  bool key(json::string_t& name) {
    Container& c = containers_.back();
    if (c.count > 0) {
      out_.push_back(',');
      if (!(keys_[keys_used_ - 1] < name)) c.ascending = false;
    }
    if (keys_used_ == keys_.size()) keys_.emplace_back();
    keys_[keys_used_++].assign(name);
    starts_.push_back(out_.size());
    append_json_string(out_, name);
    out_.push_back(':');
    ++c.count;
    after_key_ = true;
    return true;
  }
  bool end_object() {
    const Container c = containers_.back();
    containers_.pop_back();
    if (!c.ascending) sort_members(c);
    out_.push_back('}');
    keys_used_ = c.key_base;
    starts_.resize(c.start_base);
    return true;
  }
  bool start_array(std::size_t) {
    before_value();
    out_.push_back('[');
    containers_.push_back({false, true, 0, keys_used_, starts_.size()});
    return true;
  }
  bool end_array() {
    containers_.pop_back();
    out_.push_back(']');
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Container {
    bool object;
    bool ascending;
    std::size_t count;
    std::size_t key_base;    // its first key in keys_
    std::size_t start_base;  // its first member start in starts_
  };

  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!containers_.empty()) {
      Container& c = containers_.back();
      if (c.count++ > 0) out_.push_back(',');
    }
  }

  // Rewrites the members of the object `c`, which end at out_.size(), in key
  // order; of members with equal keys the last one stays.
  void sort_members(const Container& c) {
    const std::size_t n = c.count;
    const std::size_t begin = starts_[c.start_base];
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return keys_[c.key_base + a] < keys_[c.key_base + b];
    });
    const auto member = [&](std::size_t i) {
      const std::size_t from = starts_[c.start_base + i];
      const std::size_t to = i + 1 < n ? starts_[c.start_base + i + 1] - 1 : out_.size();  // before the comma
      return std::string_view(out_).substr(from, to - from);
    };
    std::string sorted;
    sorted.reserve(out_.size() - begin);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = order[k];
      if (k + 1 < n && keys_[c.key_base + i] == keys_[c.key_base + order[k + 1]]) continue;
      if (!sorted.empty()) sorted.push_back(',');
      sorted.append(member(i));
    }
    out_.replace(begin, out_.size() - begin, sorted);
  }

  std::string& out_;
  std::vector<Container> containers_;
  std::vector<std::string> keys_;  // pooled; the first keys_used_ are live
  std::size_t keys_used_ = 0;
  std::vector<std::size_t> starts_;
  bool after_key_ = false;
};

}  // namespace

bool append_compact_sorted_json(std::string& out, std::string_view text) {
  // The parser would skip a byte-order mark; JSON text here has none.
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  const std::size_t mark = out.size();
  Rewriter rewriter(out);
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &rewriter,
                                            nlohmann::json::input_format_t::json, /*strict=*/true,
                                            /*ignore_comments=*/false);
  if (!ok) out.resize(mark);
  return ok;
}

}  // namespace qd
