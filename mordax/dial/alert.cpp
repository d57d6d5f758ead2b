#include "mordax/dial/alert.h"

#include "platform/machine.h"

void Alert(bool enabled) {
  if (!enabled) return;
  plat::Machine& m = plat::M();
  for (int round = 0; round < 9; ++round) {
    if (plat::KeyPressed() || m.mouse.Buttons() != 0) return;
    for (int tone : {2999, 2399, 1799, 1199}) m.sound.Play(static_cast<uint16_t>(tone), 33);
  }
}
