/*
 * Sends the two pairing requests, sorts their answers, and builds the web addresses that go with
 * them. start_pairing asks the host for its name, posts it, and hands back the created record only
 * if its code passes pairing_code_fault; poll_pairing takes a pairing id and the device secret and
 * makes one claim per call. Nothing is kept between calls, so repeating the claim and holding the
 * secret are up to the caller. Failures come back as reports, with a sentence put over the cause
 * where there is one.
 */
#include "api/pairing.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "config/env.hpp"
#include "http/status.hpp"
#include "platform/path_lookup.hpp"
#include "platform/process_io.hpp"

namespace tessild::api {

namespace asio = boost::asio;

namespace {

http::Request json_post(const PairingClient& client, std::string_view path, std::string body) {
  auto request = client.request("POST", path);
  request.body = std::move(body);
  request.headers.add("content-type", "application/json");
  return request;
}

std::unexpected<Report> report_over(Report cause, std::string sentence) {
  return std::unexpected(std::move(cause.context(std::move(sentence))));
}

// The whole body read as a record; a body that cannot be read, or does not
// read as one, fails with the sentence over the cause.
template <class T>
asio::awaitable<Result<T>> read_answer(http::Response& response,
                                       json::Read<T> (*read)(std::string_view),
                                       std::string sentence) {
  // sentence is taken by value so that it lives in the coroutine frame across this wait; response
  // is a reference and must outlive the call, as the callers' locals do.
  auto bytes = co_await response.read_all();
  if (!bytes) co_return report_over(bytes.error().report(), std::move(sentence));
  auto record = read(*bytes);
  if (!record) co_return report_over(record.error().report(), std::move(sentence));
  co_return std::move(*record);
}

}  // namespace

asio::awaitable<Result<records::CreatedPairing>> start_pairing(const PairingClient& client) {
  // Two runs of `hostname`, as the name and the description each ask for one.
  auto name = co_await machine_hostname();
  // Without a host name the two fall back differently: the name becomes "tessild", while the
  // description starts with "unknown-host".
  auto host = co_await machine_description();
  records::PairingStartRequest body{name.value_or("tessild"), std::move(host)};
  auto request = json_post(client, "/harness-pairings", records::write_pairing_start_request(body));
  auto response = co_await client.http.send(std::move(request));
  if (!response)
    co_return report_over(response.error().report(),
                          "could not reach the service to start pairing");
  const int status = response->status();
  if (status < 200 || status > 299) {
    auto text = co_await response->excerpt();
    co_return failf("the service refused to start pairing ({}): {}", http::status_text(status),
                    text);
  }
  constexpr std::string_view kUnreadable = "could not read the pairing the service created";
  auto created =
      co_await read_answer(*response, &records::read_created_pairing, std::string(kUnreadable));
  if (!created) co_return created;
  if (auto fault = pairing_code_fault(created->code))
    co_return report_over(Report(std::move(*fault)), std::string(kUnreadable));
  co_return created;
}

std::optional<std::string> pairing_code_fault(std::string_view code) {
  if (code.empty()) return "the pairing code is empty";
  // Bytes are counted, not characters: 32 two-byte characters make 64 and pass, one byte more
  // fails. Coming before the decoding, this also bounds the loop below.
  if (code.size() > kMaxPairingCodeBytes)
    return fmt::format("the pairing code is longer than {} bytes", kMaxPairingCodeBytes);
  for (std::size_t pos = 0; pos < code.size();) {
    // next_code_point moves pos on, so the loop has no step of its own. An ESC byte in the code
    // shows up as U+001B in the message.
    auto c = text::next_code_point(code, pos);
    if (!c) return "the pairing code is not UTF-8";
    if (text::is_control(*c))
      return fmt::format("the pairing code holds the control character U+{:04X}",
                         static_cast<unsigned>(*c));
  }
  return std::nullopt;
}

// client and device_secret are references, and an awaitable does not run until it is awaited, so
// both must stay alive until the co_await is done.
asio::awaitable<Result<PairingPoll>> poll_pairing(const PairingClient& client,
                                                  json::Uuid pairing_id,
                                                  const std::string& device_secret) {
  // Built before the co_await: g++ 12 destroys an aggregate temporary
  // inside a co_await expression twice.
  auto request = json_post(client, "/harness-pairings/" + pairing_id.to_string() + "/claim",
                           records::write_pairing_claim_request({device_secret}));
  auto response = co_await client.http.send(std::move(request));
  if (!response)
    co_return report_over(response.error().report(),
                          "could not reach the service to poll the pairing");
  const int status = response->status();
  // Pending and gone say all in their status; their bodies are not read.
  if (status == 202) co_return PairingPoll(PairingPoll::Pending{});
  if (status == 410)
    co_return PairingPoll(PairingPoll::Unclaimable{std::string(kUnclaimableMessage)});
  // Only 200 is read for a credential: unlike in start_pairing, another 2xx such as 201 is
  // reported as a refusal.
  if (status != 200) {
    auto text = co_await response->excerpt();
    co_return failf("the service refused the pairing poll ({}): {}", http::status_text(status),
                    text);
  }
  auto claimed = co_await read_answer(*response, &records::read_claimed_pairing,
                                      "could not read the claimed credential");
  if (!claimed) co_return std::unexpected(std::move(claimed.error()));
  co_return PairingPoll(PairingPoll::Claimed{{claimed->harness.id, std::move(claimed->token)}});
}

asio::awaitable<std::optional<std::string>> machine_hostname() {
  // Never through the current directory: the working directory is not ours.
  auto program = platform::find_helper_program("hostname");
  if (!program) co_return std::nullopt;
  platform::SpawnOptions options;
  options.program = *program;
  // With a null stdin the child can neither wait on nor take input meant for this process.
  options.stdin_mode = platform::Stdio::Null;
  auto run = co_await platform::run_captured(std::move(options));
  if (!run || !run->status.success()) co_return std::nullopt;
  const std::string text = text::utf8_lossy(run->out);
  // name views text, which has to stay a named local until the co_return copies it; "box-7\n"
  // gives "box-7".
  const std::string_view name = text::trim(text);
  if (name.empty()) co_return std::nullopt;
  co_return std::string(name);
}

asio::awaitable<std::string> machine_description() {
  auto name = co_await machine_hostname();
  co_return name.value_or("unknown-host") + " / " + std::string(platform::kOsName);
}

std::string machine_settings_url(const config::Config& config) {
  // The trim keeps a web_url that ends in "/" from giving "//settings/harness".
  return http::trim_base_url(config.tessil.web_url) + "/settings/harness";
}

std::string pairing_approval_url(const config::Config& config, std::string_view code) {
  // The code is neither checked nor changed here; one from start_pairing has already passed
  // pairing_code_fault.
  return machine_settings_url(config) + "?pair=" + std::string(code);
}

}  // namespace tessild::api
