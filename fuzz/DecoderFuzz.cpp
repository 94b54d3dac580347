// Encoded segments from the network through the Decoder, with a known key and
// IV: whatever the bytes, the decode must end, fail only through its error
// state, never deliver more than the header's source length, and deliver
// exactly that length when it reports success.
//
// Input: one byte of layout, then the bytes.
//   bits 0-3: piece size 2^n for feeding; bit 4: wrap mode.
//   Plain mode: the rest is a whole encoded segment, fed as it is.
//   Wrap mode (reaches past the AES layer): 4 bytes of source length
//   (big-endian), 1 byte choosing the inner step (0 zip, 1 FLAC 16-bit stereo
//   LE, 2 FLAC 24-bit mono BE, 3 none), then the inner payload, which is
//   encrypted here and put behind a header with "aes1" and that step.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/iostreams/filtering_streambuf.hpp>

#include "vantrel/codec/Decoder.h"
#include "vantrel/codec/EncodedSegmentHeader.h"
#include "ZlibInflateFuzz.h"
#include "vantrel/crypto/filters/AESEncryptFilter.h"

namespace {

const uint8_t kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
                          0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

std::vector<uint8_t> wrap(const uint8_t* data, std::size_t size) {
  if (size < 5) return {};
  const uint64_t sourceLength = loadBigEndian(data, 4);
  const uint8_t inner = data[4] % 4;
  data += 5;
  size -= 5;
  std::vector<uint8_t> payload;
  {
    boost::iostreams::filtering_streambuf<boost::iostreams::output, unsigned char> chain;
    chain.push(AESEncryptFilter(AESKeyParameters(std::vector<uint8_t>(kKey, kKey + 32), std::vector<uint8_t>(kIv, kIv + 16))));
    chain.push(ZlibFuzz::Collect{&payload});
    chain.sputn(data, static_cast<std::streamsize>(size));
    chain.pop();
  }
  std::vector<uint8_t> area;
  FilterHeader::aes().appendTo(area);
  FLACFilterParameters p;
  switch (inner) {
    case 0:
      FilterHeader::zip().appendTo(area);
      break;
    case 1:
      p = FLACFilterParameters{2, 2, 44100, 2, 1};
      FilterHeader::flac(p).appendTo(area);
      break;
    case 2:
      p = FLACFilterParameters{3, 1, 48000, 3, 0};
      FilterHeader::flac(p).appendTo(area);
      break;
    default:
      break;
  }
  EncodedSegmentHeader h;
  h.sourceLength = sourceLength;
  h.headerLength = 40 + area.size();
  h.encodedLength = payload.size();
  std::vector<uint8_t> out;
  h.appendTo(out);
  out.insert(out.end(), area.begin(), area.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = std::size_t{1} << (data[0] & 0x0f);
  const bool wrapMode = (data[0] & 0x10) != 0;
  ++data;
  --size;
  std::vector<uint8_t> wrapped;
  if (wrapMode) {
    wrapped = wrap(data, size);
    data = wrapped.data();
    size = wrapped.size();
  }

  auto decoder = Decoder::create(
      DecoderParameters{std::string(kKey, kKey + 32), std::string(kIv, kIv + 16)});
  decoder->start([](const uint8_t*, std::size_t) {});
  for (std::size_t at = 0; at < size; at += piece) {
    try {
      decoder->write(data + at, std::min(piece, size - at));
    } catch (const std::runtime_error&) {
      break;  // decoding failed; the decoder says so
    }
  }
  decoder->finishInput();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!decoder->ended()) {
    if (std::chrono::steady_clock::now() > deadline) __builtin_trap();  // the decode must end
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (decoder->outputCount() > decoder->sourceLength()) __builtin_trap();
  if (decoder->succeeded() && decoder->outputCount() != decoder->sourceLength()) __builtin_trap();
  if (!decoder->succeeded() && !decoder->failed()) __builtin_trap();
  // The thread lets the decoder go only after ended() turns true: wait for
  // that, or LeakSanitizer takes what it still holds for leaks.
  const std::weak_ptr<Decoder> inner = decoder->weak_from_this();
  decoder.reset();
  while (!inner.expired()) {
    if (std::chrono::steady_clock::now() > deadline) __builtin_trap();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return 0;
}
