// The program's entry.
#include <unistd.h>

#include "engine/start.h"

int main() {
  auto state = qd::start_pairing_service();
  // The desktop shell takes over here; until then the engine's threads run alone.
  for (;;) pause();
}
