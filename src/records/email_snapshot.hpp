// An e-mail the service received, as it stood when it set a routine off.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "json/uuid.hpp"

namespace tessild::records {

struct EmailSnapshot {
  json::Uuid thread_id;
  std::string subject;
  // Sender and recipients as free text: no address syntax is checked.
  std::string from;
  std::vector<std::string> to;  // required, and written even when empty
  json::Timestamp received_at;
  std::string body;

  friend bool operator==(const EmailSnapshot&, const EmailSnapshot&) = default;
};

constexpr auto json_description(std::type_identity<EmailSnapshot>) {
  using E = EmailSnapshot;
  return json::record<E>("EmailSnapshot", json::required("thread_id", &E::thread_id),
                         json::required("subject", &E::subject), json::required("from", &E::from),
                         json::required("to", &E::to),
                         json::required("received_at", &E::received_at),
                         json::required("body", &E::body));
}

json::Read<EmailSnapshot> read_email_snapshot(json::Value&& v);
void write_email_snapshot(json::Writer& w, const EmailSnapshot& e);

}  // namespace tessild::records
