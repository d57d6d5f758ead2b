#include "support/scripted_sender.h"

#include "mordax/xfer/protocol.h"

namespace xfertest {

bool ScriptedSender::SendUntilAcked(const std::vector<uint8_t>& bytes) {
  for (int tries = 0; tries < 10; ++tries) {
    std::vector<uint8_t> out = bytes;
    if (damage) damage(transmissions, out);
    ++transmissions;
    peer.Write(out);
    int a = peer.ReadByte(answerMs);
    answers.push_back(a);
    if (a < 0) ++silences;
    if (a == ACK) return true;
  }
  return false;
}

bool ScriptedSender::SendFile(const std::string& data, size_t size, uint8_t first, bool crc) {
  uint8_t number = first;
  for (size_t off = 0; off < data.size(); off += size, ++number) {
    std::vector<uint8_t> block(size, kPadChar);
    for (size_t i = 0; i < size && off + i < data.size(); ++i) block[i] = static_cast<uint8_t>(data[off + i]);
    if (!SendUntilAcked(Peer::Block(number, block, crc))) return false;
  }
  return SendUntilAcked({EOT});
}

}  // namespace xfertest
