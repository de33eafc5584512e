// Feeds arbitrary bytes to the two stored-file readers, in memory, and checks
// the record reader against a reference built on nlohmann's own DOM: an
// object with the three keys once each as strings (other members any value),
// or an array of three strings. The one text that the DOM refuses and the
// record reader takes holds a number beyond the double range in a member that
// the record skips.
#include <stdlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/registration.h"
#include "platform/json_reader.h"

namespace {

constexpr std::array<std::string_view, 3> kKeys = {"serverUrl", "deviceId", "token"};

// The record as nlohmann's own DOM reads it, with the top-level keys counted
// on the way (the DOM keeps one value of a repeated key). None when the DOM
// refuses the text; `refusal` then holds nlohmann's error id.
struct Reference {
  std::optional<std::vector<std::string>> record;
  bool parsed = false;
  int refusal = 0;
};

Reference reference_record(std::string_view text) {
  Reference out;
  // nlohmann skips a byte-order mark and ends at a NUL byte; the strict reader
  // refuses both.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return out;
  std::array<int, kKeys.size()> seen{};
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(
        text.begin(), text.end(),
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
          if (depth == 1 && event == nlohmann::json::parse_event_t::key) {
            for (std::size_t i = 0; i < kKeys.size(); ++i)
              seen[i] += parsed.get_ref<const std::string&>() == kKeys[i] ? 1 : 0;
          }
          return true;
        });
  } catch (const nlohmann::json::exception& e) {
    out.refusal = e.id;
    return out;
  }
  out.parsed = true;
  std::vector<std::string> strings;
  if (value.is_array()) {
    if (value.size() != kKeys.size()) return out;
    for (const auto& item : value) {
      if (!item.is_string()) return out;
      strings.push_back(item.get<std::string>());
    }
  } else if (value.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      const auto member = value.find(kKeys[i]);
      if (seen[i] != 1 || member == value.end() || !member->is_string()) return out;
      strings.push_back(member->get<std::string>());
    }
  } else {
    return out;
  }
  out.record = std::move(strings);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // A token in the protected form looks for its key: in a folder that does not
  // exist, never on a session bus.
  ::setenv("XDG_DATA_HOME", "/nonexistent/qd-fuzz", 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto registration = qd::parse_registration(bytes);
  (void)qd::parse_log_path(bytes);

  const auto record = qd::read_string_record(bytes, kKeys);
  if (registration.has_value() != record.has_value()) std::abort();
  if (const Reference reference = reference_record(bytes); reference.parsed) {
    if (record != reference.record) std::abort();
  } else if (record && reference.refusal != 406) {  // 406: number overflow
    std::abort();
  }
  if (registration &&
      (registration->server_url != (*record)[0] || registration->device_id != (*record)[1])) {
    std::abort();
  }
  return 0;
}
