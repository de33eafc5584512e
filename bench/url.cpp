// parse_url on the address forms the program meets: a server address, one with
// an IPv6 host, an internationalised one (through domain to ASCII), a pairing link.
#include "platform/url.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ParseUrl(benchmark::State& state, const char* input) {
  for (auto _ : state) {
    std::optional<qd::Url> url = qd::parse_url(input);
    benchmark::DoNotOptimize(url);
  }
}

BENCHMARK_CAPTURE(BM_ParseUrl, server, "  HTTPS://Quorin.Example.com:443/quorin///  ");
BENCHMARK_CAPTURE(BM_ParseUrl, ipv6, "http://[0:0:0:0:0:0:0:1]:8080/");
BENCHMARK_CAPTURE(BM_ParseUrl, idn,
                  "https://b\xC3\xBC"
                  "cher.\xE2\x98\x95.example/");
BENCHMARK_CAPTURE(BM_ParseUrl, pairing_link,
                  "quorin-divediziz://pair?serverUrl=https%3A%2F%2Fquorin.example.com"
                  "&pairingCode=ABCDEFGHJK");

}  // namespace

BENCHMARK_MAIN();
