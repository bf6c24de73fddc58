// The relay's mechanism authority on the wire: the sender gets the answer to
// its own intent, everyone else the accepted state.
#include "testing/peers/game_server/relay_server.h"

#include <string>

namespace Brask::Testing {

void RelayServer::on_mechanism_intent(const Client& client, const std::vector<std::uint8_t>& p) {
  const MechanismAuthority::Answer answer = mechanisms_.on_intent(client.id, p);
  if (answer.to_sender.empty()) return;
  std::uint64_t id = 0;
  for (int i = 7; i >= 0; --i) id = (id << 8) | p[23 + std::size_t(i)];
  note("mechanism id=" + std::to_string(id) + " from=" + std::to_string(client.id) +
       " step=" + std::to_string(p[48]) + " busy=" + std::to_string(p[50]) +
       " accepted=" + (answer.accepted ? "1" : "0"));
  send(client, answer.to_sender, 1, true);
  if (!answer.to_others.empty()) broadcast(answer.to_others, &client, 1, true);
}

}  // namespace Brask::Testing
