// Throughput of the codec filters, in MB/s of source bytes, each beside its
// reference measured in the same run on the same input:
//   AES-256-CBC encrypt / decrypt  vs  openssl speed -evp aes-256-cbc [-decrypt] (16 KiB blocks)
//   zip level 9                    vs  gzip -9
//   FLAC level 8                   vs  flac -8 --force-raw-format
// PCM is made with sox (tones, pink noise and tremolo, 16-bit stereo 44.1 kHz).
// Counters: ours_MBps, ref_MBps and ratio (ours / reference). All figures are
// per CPU second (our thread's CPU time; the tools' user + system time; openssl
// speed's own user time), so that a busy machine skews both sides alike.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/FilterTestSupport.h"
#include "tests/support/TempDir.h"
#include "vantrel/crypto/filters/AESDecryptFilter.h"
#include "vantrel/crypto/filters/AESEncryptFilter.h"
#include "vantrel/crypto/filters/FLACEncryptFilter.h"
#include "vantrel/crypto/filters/ZipDeflateFilter.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr std::size_t kPiece = 16384;
constexpr int kAesRepeat = 64;

struct NullSink {
  typedef unsigned char char_type;
  typedef boost::iostreams::sink_tag category;
  std::streamsize write(const char_type*, std::streamsize n) { return n; }
};

using Collect = FilterTest::VectorSink;

// Inputs, made once per run in a temporary folder.
struct Inputs {
  VantrelTest::TempDir dir;
  Bytes random;  // AES input: 256 KiB, written 64 times per run so that it stays in cache like openssl's

  Bytes pcm;     // sox PCM for zip and FLAC
  std::string pcmPath;

  Inputs() {
    random.resize(256u << 10);
    std::mt19937_64 rng(1);
    for (std::size_t i = 0; i < random.size(); i += 8) {
      const uint64_t v = rng();
      for (int b = 0; b < 8; ++b) random[i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    pcmPath = (dir / "music.raw").string();
    const std::string sox = "sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw " + pcmPath +
                            " synth 60 sine 220-880 pinknoise tremolo 3 60 vol 0.4 2>/dev/null";
    if (std::system(sox.c_str()) != 0) std::fprintf(stderr, "sox failed; is it installed?\n");
    std::ifstream in(pcmPath, std::ios::binary);
    pcm.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

Inputs& inputs() {
  static Inputs made;
  return made;
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double childrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  auto s = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Runs a command and returns the CPU seconds it used (negative on failure).
double timeCommand(const std::string& command) {
  const double before = childrenCpuSeconds();
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return rc == 0 ? childrenCpuSeconds() - before : -1.0;
}

// openssl speed's figure for 16 KiB blocks, in MB/s.
double opensslSpeed(bool decrypt) {
  const std::string command = std::string("openssl speed -evp aes-256-cbc -bytes 16384 -seconds 2") +
                              (decrypt ? " -decrypt" : "") + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return -1.0;
  char line[512];
  double kbps = -1.0;
  while (std::fgets(line, sizeof line, pipe.get())) {
    std::istringstream words(line);
    std::string name, figure;
    if (words >> name >> figure && name == "AES-256-CBC") kbps = std::atof(figure.c_str());
  }
  return kbps < 0 ? -1.0 : kbps * 1000.0 / 1e6;
}

template <typename Filter, typename Make>
double runFilter(const Bytes& input, int repeat, Make make) {
  NullSink sink;
  Filter filter = make();
  const double start = threadCpuSeconds();
  for (int r = 0; r < repeat; ++r) {
    for (std::size_t at = 0; at < input.size(); at += kPiece) {
      const std::size_t n = std::min(kPiece, input.size() - at);
      filter.write(sink, input.data() + at, static_cast<std::streamsize>(n));
    }
  }
  filter.close(sink);
  return threadCpuSeconds() - start;
}

// Times our filter over `input` on every iteration, then the reference once.
template <typename Filter, typename Make, typename Reference>
void measure(benchmark::State& state, const Bytes& input, int repeat, Make make, Reference referenceMBps) {
  double ours = 0;
  for (auto _ : state) ours += runFilter<Filter>(input, repeat, make);
  const double mb = static_cast<double>(input.size()) * repeat / 1e6;
  const double oursMBps = mb * static_cast<double>(state.iterations()) / ours;
  const double refMBps = referenceMBps(mb);
  state.SetBytesProcessed(static_cast<int64_t>(input.size()) * repeat * state.iterations());
  state.counters["ours_MBps"] = oursMBps;
  state.counters["ref_MBps"] = refMBps;
  state.counters["ratio"] = refMBps > 0 ? oursMBps / refMBps : 0;
}

const AESKeyParameters& key() {
  static const AESKeyParameters k(std::string(32, 'k'), std::string(16, 'i'));
  return k;
}

void AesEncrypt(benchmark::State& state) {
  measure<AESEncryptFilter>(state, inputs().random, kAesRepeat, [] { return AESEncryptFilter(key()); },
                            [](double) { return opensslSpeed(false); });
}

void AesDecrypt(benchmark::State& state) {
  // Ciphertext of the random input: written over and over, its last block
  // still decrypts to valid padding.
  static const Bytes cipher = [] {
    Bytes out;
    Collect sink{&out};
    AESEncryptFilter filter(key());
    filter.write(sink, inputs().random.data(), static_cast<std::streamsize>(inputs().random.size()));
    filter.close(sink);
    return out;
  }();
  measure<AESDecryptFilter>(state, cipher, kAesRepeat, [] { return AESDecryptFilter(key()); },
                            [](double) { return opensslSpeed(true); });
}

void ZipLevel9(benchmark::State& state) {
  measure<ZipDeflateFilter>(state, inputs().pcm, 1, [] { return ZipDeflateFilter(); }, [](double mb) {
    const std::string out = (inputs().dir / "music.gz").string();
    const double t = timeCommand("gzip -9 -c " + inputs().pcmPath + " >" + out);
    return t > 0 ? mb / t : -1.0;
  });
}

void FlacLevel8(benchmark::State& state) {
  FLACFilterParameters p;
  p.bytesPerSample = 2;
  p.channels = 2;
  p.sampleRate = 44100;
  p.alignment = 2;
  p.littleEndian = 1;
  measure<FLACEncryptFilter>(state, inputs().pcm, 1, [p] { return FLACEncryptFilter(p); }, [](double mb) {
    const std::string out = (inputs().dir / "music.flac").string();
    const double t = timeCommand(
        "flac -s -f -8 --force-raw-format --sign=signed --endian=little --channels=2 --bps=16 "
        "--sample-rate=44100 -o " + out + " " + inputs().pcmPath);
    return t > 0 ? mb / t : -1.0;
  });
}

}  // namespace

BENCHMARK(AesEncrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AesDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ZipLevel9)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(FlacLevel8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
