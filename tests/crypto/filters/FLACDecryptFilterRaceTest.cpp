// The FLAC decoder's writer and decode thread: feeding in small pieces while
// the thread decodes, closing while it waits for input, and destroying the
// filter mid-stream, looped so that ThreadSanitizer sees the interleavings.
#include <gtest/gtest.h>

#include "tests/support/FilterTestSupport.h"
#include "vantrel/crypto/filters/FLACDecryptFilter.h"
#include "vantrel/crypto/filters/FLACEncryptFilter.h"

using namespace FilterTest;

namespace {
FLACFilterParameters stereo16() {
  FLACFilterParameters p;
  p.bytesPerSample = 2;
  p.channels = 2;
  p.sampleRate = 44100;
  p.alignment = 2;
  p.littleEndian = 1;
  return p;
}
}  // namespace

TEST(FLACDecryptFilterRaceTest, FeedCloseAndDestroyAgainstTheDecodeThread) {
  const Bytes input = pcm(20000, 2, 2, false);
  const Bytes flac = drive(FLACEncryptFilter(stereo16()), input);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const std::size_t piece = 1 + static_cast<std::size_t>(round) * 97;
    EXPECT_EQ(drive(FLACDecryptFilter(stereo16()), flac, piece), input);
    {
      // Gone mid-stream, while the thread may be decoding or waiting.
      FLACDecryptFilter filter(stereo16());
      Bytes out;
      VectorSink sink{&out};
      filter.write(sink, flac.data(), static_cast<std::streamsize>(piece % flac.size()));
    }
    {
      // A failure recorded by the thread reaches the writer, whichever call sees it first.
      Bytes corrupt = flac;
      for (std::size_t i = 200; i < corrupt.size(); i += 50) corrupt[i] ^= 0xa5;
      const std::string failure = failureOf<BaseEncodingException>([&] { drive(FLACDecryptFilter(stereo16()), corrupt, piece); });
      EXPECT_EQ(failure.rfind("17FLACDecryptFilter error: Stream raised error ", 0), 0u) << failure;
    }
  }
}
