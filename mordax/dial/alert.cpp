#include "mordax/dial/alert.h"

#include "mordax/shell/ui/input.h"
#include "platform/machine.h"

void PlayAlert() {
  for (int cycle = 0; cycle < 9; ++cycle) {
    if (KeyWaiting() || (MouseInUse && MouseButtonWaiting())) return;
    for (int step = 0; step < 4; ++step) plat::M().sound.Play(uint16_t(3000 - 1 - 600 * step), 33);
  }
}
