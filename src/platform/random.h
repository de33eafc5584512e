// Cryptographically secure random bytes from the kernel (getrandom).
#pragma once

#include <cstddef>
#include <string>

namespace qd {

// Fills `size` bytes; aborts the process if the kernel's source fails, which
// only happens on a broken system.
std::string secure_random_bytes(std::size_t size);

}  // namespace qd
