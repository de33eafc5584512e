#include "engine/pairing.h"

namespace qd {

// Placeholder until the pairing claim lands.
Status claim_pairing(const std::string&, const std::string&, DivedizizState&) {
  return fail("not built yet");
}

}  // namespace qd
