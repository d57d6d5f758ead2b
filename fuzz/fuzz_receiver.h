// A receiver as the download command makes it, fed by the scripted line:
// the files it writes land in a scratch directory, emptied after each input.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fuzz_line.h"
#include "mordax/xfer/protocol.h"
#include "mordax/xfer/transfer.h"

namespace fuzz {

inline void RunReceiver(char digit, const uint8_t* data, size_t size) {
  static ScratchDir dir;
  {
    ScriptedLine line(data, size);
    std::unique_ptr<Protocol> p = CreateProtocol(line.port(), false, digit);
    p->SetStatusHook({});
    p->receiveDir = dir.path();
    if (!p->supportsBatch) p->SetReceivePath("RECEIVED.DAT");
    p->SetExistingFilePolicy(kExistingOverwrite);
    p->ReceiveFiles();
  }
  dir.Empty();
}

}  // namespace fuzz
