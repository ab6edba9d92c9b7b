/*
 * Builds the JSON body that starts an agent run, posts it through the retry helper and reads the
 * reply into a Started record.
 */
#include "api/methods_send.h"

namespace api {

using detail::from_read;

Call<Started> run_agent(const Client& client, const std::string& agent, const std::optional<std::string>& thread,
                        const std::string& prompt, const std::vector<AttachedImage>& images,
                        const std::string& client_message_id, const RetryClock& clock) {
  Json body = Json::object();
  body["agent"] = agent;
  body["prompt"] = prompt;
  body["clientMessageId"] = client_message_id;
  body["via"] = "desktop";
  // A missing thread and an empty image list leave their keys out rather than sending null or an
  // empty array.
  if (thread) body["thread"] = *thread;
  if (!images.empty()) body["images"] = images_to_json(images);
  auto reply = send_with_retry([&] { return post_json(client, "ai.corvane.agent.run", body); }, clock);
  if (!reply) return corvane::err(std::move(reply).error());
  return from_read(Started::from_json(std::move(reply).value()));
}

}  // namespace api
