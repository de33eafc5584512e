// Feeds arbitrary bytes to the two stored-file readers, in memory, and checks
// the record reader against a reference built on the full JSON tree: an
// object with the three keys once each as strings (other members any value),
// or an array of three strings. The one text that the tree refuses and the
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

std::optional<std::vector<std::string>> reference_record(const qd::JsonValue& value) {
  std::vector<std::string> out;
  if (value.is_array()) {
    if (value.items().size() != kKeys.size()) return std::nullopt;
    for (const auto& item : value.items()) {
      if (!item.is_string()) return std::nullopt;
      out.push_back(item.as_string());
    }
    return out;
  }
  if (!value.is_object()) return std::nullopt;
  for (std::string_view key : kKeys) {
    const qd::JsonValue* member = value.find(key);
    if (value.count(key) != 1 || !member->is_string()) return std::nullopt;
    out.push_back(member->as_string());
  }
  return out;
}

// The error id with which nlohmann refuses `text`, or 0.
int nlohmann_refusal(std::string_view text) {
  try {
    (void)nlohmann::json::parse(text.begin(), text.end());
    return 0;
  } catch (const nlohmann::json::exception& e) {
    return e.id;
  }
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
  if (const auto tree = qd::parse_json(bytes)) {
    if (record != reference_record(*tree)) std::abort();
  } else if (record && nlohmann_refusal(bytes) != 406) {  // 406: number overflow
    std::abort();
  }
  if (registration &&
      (registration->server_url != (*record)[0] || registration->device_id != (*record)[1])) {
    std::abort();
  }
  return 0;
}
