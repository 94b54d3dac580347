// Lets a decoder go half-way and returns from main at once: the shape of a
// program whose last act is to drop the decoder it no longer needs. Feeds the
// encoded segment in FILE (key and IV as the codec tests use) but its last
// 100 bytes, releases the decoder without finishInput(), waits until the
// pointer that MODE names has expired ("owner": the owner's pointer,
// "object": the decoder itself), and returns 0. Whatever the decoder's thread
// still does then must be done before exit tears libcrypto down.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/codec/Decoder.h"

namespace {

const unsigned char kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const unsigned char kIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                               0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
constexpr std::size_t kShort = 100;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "owner") != 0 && std::strcmp(argv[2], "object") != 0)) {
    std::fprintf(stderr, "usage: %s FILE owner|object\n", argc > 0 ? argv[0] : "released-decoder");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> encoded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (encoded.size() <= kShort) {
    std::fprintf(stderr, "%s: no encoded segment\n", argv[1]);
    return 2;
  }
  const bool watch_owner = std::strcmp(argv[2], "owner") == 0;
  std::weak_ptr<Decoder> watch;
  {
    std::shared_ptr<Decoder> decoder = Decoder::create(
        DecoderParameters{std::string(std::begin(kKey), std::end(kKey)), std::string(std::begin(kIv), std::end(kIv))});
    watch = watch_owner ? std::weak_ptr<Decoder>(decoder) : decoder->weak_from_this();
    decoder->start([](const uint8_t*, std::size_t) {});
    decoder->write(encoded.data(), encoded.size() - kShort);
  }
  while (!watch.expired()) std::this_thread::yield();
  return 0;
}
