// Decoder peak memory: a small encoded segment whose payload expands far
// beyond what its header declares, beside a plain decode of a segment of the
// declared size, in the same run. Each decode runs in a forked child that
// resets its peak (/proc/self/clear_refs) and reports its peak resident size
// above its starting one (VmHWM - VmRSS); the sink discards everything.
//   flac_expanding  FLAC of 200 MB of silence declaring 5,242,880 bytes
//   zip_expanding   zlib of 200 MB of zeros declaring 5,242,880 bytes, as one chunk
//   flac_overlong   the FLAC payload declaring 921,600,000 bytes
//   reference       the same filters over 5,242,880 bytes of silence, declared as such
// Counters: ours_MB (expanding), ref_MB (plain), diff_MB; payload_KB.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/filtering_streambuf.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FilterTestSupport.h"
#include "vantrel/codec/Decoder.h"
#include "vantrel/codec/EncodedSegmentHeader.h"
#include "vantrel/crypto/filters/AESEncryptFilter.h"
#include "vantrel/crypto/filters/FLACEncryptFilter.h"
#include "vantrel/crypto/filters/ZipDeflateFilter.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kKey(32, 0x42);
const Bytes kIv(16, 0x17);
constexpr uint64_t kDeclared = 5242880;
constexpr uint64_t kExpanded = 200'000'000;

using Collect = FilterTest::VectorSink;

// An encoded segment: `zeros` bytes of silence through the step, then AES,
// behind a header that declares `declared` bytes.
Bytes craft(bool flac, uint64_t zeros, uint64_t declared) {
  const FLACFilterParameters stereo16{2, 2, 44100, 2, 1};
  Bytes payload;
  {
    boost::iostreams::filtering_streambuf<boost::iostreams::output, unsigned char> chain;
    if (flac)
      chain.push(FLACEncryptFilter(stereo16));
    else
      chain.push(ZipDeflateFilter());
    chain.push(AESEncryptFilter(AESKeyParameters(kKey, kIv)));
    chain.push(Collect{&payload});
    const Bytes block(1 << 20, 0);
    for (uint64_t left = zeros; left > 0;) {
      const auto n = static_cast<std::streamsize>(std::min<uint64_t>(left, block.size()));
      chain.sputn(block.data(), n);
      left -= static_cast<uint64_t>(n);
    }
    chain.pop();
  }
  Bytes area;
  FilterHeader::aes().appendTo(area);
  (flac ? FilterHeader::flac(stereo16) : FilterHeader::zip()).appendTo(area);
  EncodedSegmentHeader h;
  h.sourceLength = declared;
  h.headerLength = 40 + area.size();
  h.encodedLength = payload.size();
  Bytes out;
  h.appendTo(out);
  out.insert(out.end(), area.begin(), area.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
  return -1;
}

// Decodes `encoded`, handed over as one chunk, until the decoder is gone.
void decodeAll(const Bytes& encoded) {
  auto decoder = Decoder::create(DecoderParameters{std::string(kKey.begin(), kKey.end()),
                                                   std::string(kIv.begin(), kIv.end())});
  decoder->start([](const uint8_t*, std::size_t) {});
  decoder->write(std::make_shared<Bytes>(encoded));
  decoder->finishInput();
  const std::weak_ptr<Decoder> inner = decoder->weak_from_this();
  decoder.reset();
  while (!inner.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Peak resident growth of one decode in a child, in MB; negative on failure.
double peakGrowthMB(const Bytes& encoded) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";
    }
    const long before = statusKiB("VmRSS:");
    decodeAll(encoded);
    const long peak = statusKiB("VmHWM:");
    const double grown = before < 0 || peak < 0 ? -1.0 : static_cast<double>(peak - before) / 1024.0;
    (void)!::write(pipeFds[1], &grown, sizeof grown);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  double grown = -1;
  if (::read(pipeFds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return grown;
}

void Peak(benchmark::State& state, bool flac, uint64_t expanded, uint64_t declared) {
  const Bytes expanding = craft(flac, expanded, declared);
  const Bytes plain = craft(flac, kDeclared, kDeclared);
  double ours = 0, reference = 0;
  for (auto _ : state) {
    ours = peakGrowthMB(expanding);
    reference = peakGrowthMB(plain);
  }
  state.counters["ours_MB"] = ours;
  state.counters["ref_MB"] = reference;
  state.counters["diff_MB"] = ours - reference;
  state.counters["payload_KB"] = static_cast<double>(expanding.size()) / 1024.0;
}

}  // namespace

BENCHMARK_CAPTURE(Peak, flac_expanding, true, kExpanded, kDeclared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(Peak, zip_expanding, false, kExpanded, kDeclared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(Peak, flac_overlong, true, kExpanded, 921'600'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
