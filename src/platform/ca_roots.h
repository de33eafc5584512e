// The trusted root certificates, compiled in at build time from the build
// machine's CA bundle (cmake/ca_roots.cmake). The HTTP client hands them to
// libcurl as its only trust store; no file or folder of roots is read at run time.
#pragma once

#include <cstddef>

namespace qd {

extern const char kCompiledRootsPem[];           // PEM blocks, one after another
extern const std::size_t kCompiledRootsPemSize;  // bytes, without the final NUL
extern const std::size_t kCompiledRootCount;

}  // namespace qd
