/*
 * Checks the typed server address and pairing code, then posts the code as JSON to the server's
 * claim path. It reads the device id and token from a 2xx reply and saves the resulting
 * registration to the registration file. Only after that does it store the registration in the
 * shared state and send a first heartbeat, whose outcome sets the status text. A failure up to and
 * including the save returns its message and leaves the state unchanged. A failed heartbeat still
 * counts as a successful claim.
 */
#include "engine/pairing.h"

#include <array>
#include <string_view>

#include "engine/server.h"
#include "platform/http_client.h"
#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/unicode_text.h"
#include "platform/url.h"

namespace qd {

namespace {

constexpr char kInvalidAddress[] = "Enter a valid Quorin server address.";
constexpr char kInsecureScheme[] =
    "Use an https:// Quorin server address (http:// is only allowed for localhost).";
constexpr char kAddressForm[] =
    "Use a Quorin server address without credentials, query parameters, or fragments.";
constexpr char kInvalidCode[] = "Enter the 10-character pairing code from Quorin Settings.";
constexpr char kInvalidResponse[] = "Quorin returned an invalid pairing response.";
constexpr std::size_t kMaxAddressBytes = 500;
constexpr auto kClaimTimeout = std::chrono::seconds(15);

std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The normalised server address: scheme, host, optional port and base path,
// without a trailing '/'.
Result<std::string> normalise_server_url(const std::string& typed) {
  const std::string_view address = strip_trailing_slashes(trim_unicode_white_space(typed));
  if (address.empty() || address.size() > kMaxAddressBytes) return fail(kInvalidAddress);
  const auto url = parse_url(address);
  if (!url) return fail(kInvalidAddress);

  const std::string scheme = url->scheme();
  const std::string host = url->hostname();
  const bool local_host = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  // Plain http is accepted only for the three loopback host names above, one of them the bracketed
  // IPv6 form. Any other scheme fails.
  if (!(scheme == "https" || (scheme == "http" && local_host))) return fail(kInsecureScheme);

  if (host.empty() || !url->username().empty() || !url->password().empty() || url->has_query() ||
      url->has_fragment()) {
    return fail(kAddressForm);
  }
  // The parser's href may end in '/', so it is stripped again; the result is what the claim path
  // is appended to.
  return std::string(strip_trailing_slashes(url->href()));
}

bool is_pairing_symbol(char c) {
  // The alphabet leaves out I, O, 0 and 1: 24 letters and 8 digits, 32 symbols in all.
  return (c >= 'A' && c <= 'Z' && c != 'I' && c != 'O') || (c >= '2' && c <= '9');
}

Result<std::string> normalise_pairing_code(const std::string& typed) {
  // Uppercasing lets a lowercase code pass. The length is counted in bytes, and any multibyte
  // character fails the symbol check.
  std::string code = to_upper_full(trim_unicode_white_space(typed));
  if (code.size() != 10) return fail(kInvalidCode);
  for (char c : code) {
    if (!is_pairing_symbol(c)) return fail(kInvalidCode);
  }
  return code;
}

std::string claim_body(const std::string& code) {
  std::string body;
  JsonWriter(body)
      .begin_object()
      .key("name")
      .string("Quorin Divediziz")
      .key("pairingCode")
      .string(code)
      .end_object();
  return body;
}

// Statuses without a message of their own show their number, as in "(HTTP 500)".
std::string status_failure_text(int status) {
  switch (status) {
    case 400:
      return "The pairing code is invalid or expired.";
    case 401:
    case 403:
      return "Quorin rejected the pairing request. Deploy the current Quorin server first.";
    case 404:
      return "Quorin did not find the pairing endpoint. Include the deployment base path, for "
             "example /quorin.";
    default:
      return "Quorin could not accept the pairing request (HTTP " + std::to_string(status) + ").";
  }
}

// Posts the claim and reads the device identity from a 2xx reply.
Result<DivedizizRegistration> claim(const std::string& server_url, const std::string& code) {
  auto client = HttpClient::make();
  if (!client) return fail("Could not initialize the Quorin connection.");
  HttpRequest request;
  request.url = server_url + "/api/divediziz/pairings/claim";
  request.json_body = claim_body(code);
  request.timeout = kClaimTimeout;
  // send is called on the client as an rvalue, so the client is not used again afterwards.
  auto reply = std::move(*client).send(request);
  if (!reply) return fail("Could not reach the Quorin server: " + reply.error());
  if (reply->status < 200 || reply->status > 299) return fail(status_failure_text(reply->status));

  // Only a reply whose body state is kRead is parsed. Any other state counts as an invalid
  // response.
  if (reply->body_state != HttpReply::Body::kRead) return fail(kInvalidResponse);
  static constexpr std::array<std::string_view, 2> kKeys = {"deviceId", "token"};
  auto fields = read_string_record(reply->body, kKeys);
  if (!fields) return fail(kInvalidResponse);
  // Fields that are empty or only white space are rejected, but the values stored are the
  // untrimmed ones.
  if (trim_unicode_white_space((*fields)[0]).empty() ||
      trim_unicode_white_space((*fields)[1]).empty()) {
    return fail("Quorin returned an incomplete pairing response.");
  }
  return DivedizizRegistration{server_url, std::move((*fields)[0]), std::move((*fields)[1])};
}

}  // namespace

Status claim_pairing(const std::string& server_url, const std::string& pairing_code,
                     DivedizizState& state) {
  auto address = normalise_server_url(server_url);
  if (!address) return fail(address.error());
  auto code = normalise_pairing_code(pairing_code);
  if (!code) return fail(code.error());

  auto registration = claim(*address, *code);
  if (!registration) return fail(registration.error());
  // The file is written before the in-memory registration, so a failed save changes neither.
  if (auto saved = save_registration(state.registration_file, *registration); !saved) {
    return fail(saved.error());
  }
  *state.registration.lock() = *registration;

  // The lock taken on the line above is released at the end of that statement, so the heartbeat is
  // sent with no lock held.
  const Status heartbeat = send_heartbeat(*registration);
  *state.server_status.lock() =
      heartbeat ? std::string(kStatusConnected) : kStatusWaitingPrefix + heartbeat.error();
  return {};
}

}  // namespace qd
