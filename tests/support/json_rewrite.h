// Rewrites one JSON text into the program's compact form with the keys of every
// object in ascending byte order (a key given twice keeps its last value).
//
// The tests' reference for events bodies of any frames (support/events_reference),
// checked itself against nlohmann-json by a differential fuzz target; the
// program writes its bodies from its own objects and never rewrites. A strict
// RFC 8259 scanner (UTF-8 checked, lone surrogates refused, no depth limit: it
// keeps its own stack) writes each token straight into the output as it reads
// it: no tree is built, and an object whose keys already ascend (the engine's
// own) is written in one pass without sorting. Strings are written as
// append_json_string writes them; integers as they were written; other numbers
// as append_json_double writes them, and one too large for a double is refused.
// A JsonRewriter belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qd::test {

// The rewriter with its scratch space, kept across calls so that a batch of
// texts costs no allocation per text.
class JsonRewriter {
 public:
  // As append_compact_sorted_json below.
  bool append(std::string& out, std::string_view text);

 private:
  struct Container {
    bool object;
    bool ascending;
    std::size_t count;
    std::size_t key_base;    // its first key in keys_
    std::size_t start_base;  // its first member start in starts_
  };
  void sort_members(std::string& out, const Container& c);

  std::vector<Container> containers_;
  std::vector<std::string> keys_;  // pooled; the first keys_used_ are live
  std::size_t keys_used_ = 0;
  std::vector<std::size_t> starts_;
  std::string sorted_;
  std::string scratch_;  // an unescaped string
};

// Parses `text` as one JSON value, with white space (space, tab, line feed,
// carriage return) allowed before and after it and nothing else (no byte-order
// mark), and appends its rewritten form to `out`. On invalid text returns false
// and leaves `out` as it was. A JsonRewriter kept for a batch saves this
// one-shot form's allocations.
bool append_compact_sorted_json(std::string& out, std::string_view text);

}  // namespace qd::test
