/*
 * Writes the prompt notifications and converts the settled payload, which carries no tag. The
 * streaming read buffers the value and passes it to the buffered read, which picks the form by
 * looking for "import". Writing emits the held form as it is, so an import brings along the key
 * that reading looks for.
 */
#include "records/prompt_notifications.hpp"

namespace tessild::records {

void write_prompt_notifications(json::Writer& w, const PromptNotifications& n) {
  json::write(w, n);
}

}  // namespace tessild::records

namespace tessild::json {

Read<records::SettledPayload> Codec<records::SettledPayload>::read(Reader& r) {
  // The form depends on which keys the object holds, so the whole value is buffered before one is
  // chosen.
  auto v = r.read_value();
  if (!v) return failure(std::move(v.error()));
  auto out = read(std::move(*v));
  // The buffered read has no access to the reader, so its errors go through locate here; an error
  // from read_value is returned as it came.
  if (!out) return failure(r.locate(std::move(out.error())));
  return out;
}

Read<records::SettledPayload> Codec<records::SettledPayload>::read(Value&& v) {
  // An object holding "import" is read as an import whatever else it holds. The choice is final:
  // if that read fails, its error is returned and the review form is not tried.
  if (v.find("import")) {
    auto settled = json::read<records::SettledImport>(std::move(v));
    if (!settled) return failure(std::move(settled.error()));
    return records::SettledPayload(std::move(*settled));
  }
  auto review = json::read<records::ReviewDecision>(std::move(v));
  if (!review) return failure(std::move(review.error()));
  return records::SettledPayload(std::move(*review));
}

void Codec<records::SettledPayload>::write(Writer& w, const records::SettledPayload& p) {
  std::visit([&](const auto& form) { json::write(w, form); }, p);
}

}  // namespace tessild::json
