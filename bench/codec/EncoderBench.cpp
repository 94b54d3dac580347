// Whole-segment Encoder and Decoder, both chains, beside the reference tools
// doing the same steps in the same run on the same bytes:
//   zip chain   encode: gzip -9, then openssl enc -aes-256-cbc
//               decode: openssl enc -d, then gzip -d
//   FLAC chain  encode: flac -8 (raw PCM), then openssl enc
//               decode: openssl enc -d, then flac -d
// Segments of 64 KiB, 1 MiB and 5 MiB: data is text-like bytes, PCM is sox
// music (tones, pink noise, tremolo; 16-bit stereo 44.1 kHz). Figures are wall
// clock, best of the iterations on each side: ours from start() to the
// completion callback (encode) or from the first write to the last decoded
// byte (decode, fed in 64 KiB pieces); the reference is the sum of the two
// tools' run times, process start included (which dominates small segments).
// Counters: ours_ms, ref_ms, ours_MBps, ref_MBps, ratio (ours / reference).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "vantrel/codec/Decoder.h"
#include "vantrel/codec/Encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const std::string kKeyHex = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string kIvHex = "000102030405060708090a0b0c0d0e0f";
const std::string kOpenssl = "openssl enc -aes-256-cbc -K " + kKeyHex + " -iv " + kIvHex;
const std::string kRawPcm = " --force-raw-format --sign=signed --endian=little";
constexpr std::size_t kFeedPiece = 64 * 1024;

Bytes unhex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Wall time of one shell command; negative when it failed.
double timeCommand(const std::string& command) {
  const auto start = Clock::now();
  const int rc = std::system((command + " 2>/dev/null").c_str());
  return rc == 0 ? secondsSince(start) : -1.0;
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes, std::size_t size) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(size));
}

struct Inputs {
  VantrelTest::TempDir dir;
  Bytes pcm;
  Bytes text;

  Inputs() {
    const std::string music = (dir / "music.raw").string();
    const std::string sox = "sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw " + music +
                            " synth 40 sine 220-880 pinknoise tremolo 3 60 vol 0.4 2>/dev/null";
    if (std::system(sox.c_str()) != 0) std::fprintf(stderr, "sox failed; is it installed?\n");
    pcm = readFile(music);
    static const char* words[] = {"segment ", "audio ", "the ", "platform ", "encoded ", "frame\n", "of ", "42 ",
                                  "session ", "upload ",  "7f3a ", "mixdown "};
    std::mt19937 rng(7);
    while (text.size() < (5u << 20)) {
      const char* w = words[rng() % 12];
      text.insert(text.end(), w, w + std::char_traits<char>::length(w));
      if (rng() % 16 == 0) text.push_back(static_cast<uint8_t>(rng()));
    }
  }
};

Inputs& inputs() {
  static Inputs made;
  return made;
}

std::string name(bool pcm, std::size_t size) {
  return (inputs().dir / ((pcm ? "pcm_" : "data_") + std::to_string(size))).string();
}

// The source file of one case, and a segment over all of it.
std::shared_ptr<Segment> segmentFor(bool pcm, std::size_t size) {
  const std::string path = name(pcm, size);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) writeFile(path, pcm ? inputs().pcm : inputs().text, size);
  ::stat(path.c_str(), &st);
  std::shared_ptr<Segment> segment;
  if (pcm) {
    auto p = std::make_shared<PCMSegment>(0, size, path);
    p->m_bytesPerSample = 2;
    p->m_channels = 2;
    p->m_sampleAlignment = 2;
    p->m_sampleRate = 44100;
    p->m_littleEndian = true;
    segment = p;
  } else {
    segment = std::make_shared<DataSegment>(0, size, path);
  }
  segment->m_fileSize = static_cast<uint64_t>(st.st_size);
  segment->m_modifiedTime = st.st_mtim.tv_sec;
  return segment;
}

// One run of our Encoder; returns its wall time and leaves its output in `out`.
double encodeOnce(const std::shared_ptr<Segment>& segment, Bytes& out) {
  std::promise<bool> finished;
  Encoder encoder(EncoderParameters{unhex(kKeyHex), unhex(kIvHex), false}, segment);
  const auto start = Clock::now();
  encoder.start([&](const SegmentKey&, const bool& ok, const int&) { finished.set_value(ok); });
  const bool ok = finished.get_future().get();
  const double t = secondsSince(start);
  if (!ok) std::fprintf(stderr, "encode failed: %s\n", encoder.errorMessage().c_str());
  out = encoder.output();
  return t;
}

// One run of our Decoder over `encoded`, fed in pieces; returns its wall time.
double decodeOnce(const Bytes& encoded, std::size_t expected) {
  const Bytes key = unhex(kKeyHex), iv = unhex(kIvHex);
  auto decoder = Decoder::create(
      DecoderParameters{std::string(key.begin(), key.end()), std::string(iv.begin(), iv.end())});
  std::mutex mutex;
  std::condition_variable all;
  std::size_t delivered = 0;
  decoder->start([&](const uint8_t*, std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex);
    delivered += n;
    if (delivered == expected) all.notify_all();
  });
  const auto start = Clock::now();
  for (std::size_t at = 0; at < encoded.size(); at += kFeedPiece)
    decoder->write(encoded.data() + at, std::min(kFeedPiece, encoded.size() - at));
  decoder->finishInput();
  std::unique_lock<std::mutex> lock(mutex);
  if (!all.wait_for(lock, std::chrono::seconds(60), [&] { return delivered == expected; }))
    std::fprintf(stderr, "decode incomplete: %s\n", decoder->errorMessage().c_str());
  return secondsSince(start);
}

// The reference tools' times for one case: {encode, decode}.
std::pair<double, double> referenceOnce(bool pcm, std::size_t size) {
  const std::string in = name(pcm, size);
  const std::string packed = in + (pcm ? ".flac" : ".gz"), sealed = in + ".enc", opened = in + ".dec",
                    back = in + ".back";
  const double compress =
      pcm ? timeCommand("flac -s -f -8" + kRawPcm + " --channels=2 --bps=16 --sample-rate=44100 -o " + packed + " " + in)
          : timeCommand("gzip -9 -c " + in + " >" + packed);
  const double encrypt = timeCommand(kOpenssl + " -in " + packed + " -out " + sealed);
  const double decrypt = timeCommand(kOpenssl + " -d -in " + sealed + " -out " + opened);
  const double expand = pcm ? timeCommand("flac -s -f -d" + kRawPcm + " -o " + back + " " + opened)
                            : timeCommand("gzip -d -c <" + opened + " >" + back);
  if (compress < 0 || encrypt < 0 || decrypt < 0 || expand < 0) return {-1, -1};
  return {compress + encrypt, decrypt + expand};
}

void report(benchmark::State& state, std::size_t size, double ours, double reference) {
  const double mb = static_cast<double>(size) / 1e6;
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["ref_ms"] = reference * 1e3;
  state.counters["ours_MBps"] = mb / ours;
  state.counters["ref_MBps"] = reference > 0 ? mb / reference : 0;
  state.counters["ratio"] = reference > 0 ? reference / ours : 0;
}

void Encode(benchmark::State& state, bool pcm, std::size_t size) {
  const auto segment = segmentFor(pcm, size);
  double ours = 1e300, reference = 1e300;
  Bytes out;
  for (auto _ : state) {
    ours = std::min(ours, encodeOnce(segment, out));
    reference = std::min(reference, referenceOnce(pcm, size).first);
  }
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
  report(state, size, ours, reference);
}

void Decode(benchmark::State& state, bool pcm, std::size_t size) {
  const auto segment = segmentFor(pcm, size);
  Bytes encoded;
  encodeOnce(segment, encoded);
  double ours = 1e300, reference = 1e300;
  for (auto _ : state) {
    ours = std::min(ours, decodeOnce(encoded, size));
    reference = std::min(reference, referenceOnce(pcm, size).second);
  }
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
  report(state, size, ours, reference);
}

constexpr std::size_t k64KiB = 64 * 1024, k1MiB = 1 << 20, k5MiB = 5 << 20;

}  // namespace

BENCHMARK_CAPTURE(Encode, zip_5MiB, false, k5MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(Encode, flac_5MiB, true, k5MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(Decode, zip_5MiB, false, k5MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(Decode, flac_5MiB, true, k5MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(Encode, zip_1MiB, false, k1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(Encode, flac_1MiB, true, k1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(Decode, zip_1MiB, false, k1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(Decode, flac_1MiB, true, k1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(Encode, zip_64KiB, false, k64KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK_CAPTURE(Encode, flac_64KiB, true, k64KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK_CAPTURE(Decode, zip_64KiB, false, k64KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK_CAPTURE(Decode, flac_64KiB, true, k64KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
