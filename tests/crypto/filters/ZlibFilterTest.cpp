// Zip and gzip filters: headers, round trips at awkward sizes and splits, the
// window boundary, corrupt, truncated and trailing input.
#include <gtest/gtest.h>

#include "tests/support/FilterTestSupport.h"
#include "vantrel/crypto/filters/GzipDeflateFilter.h"
#include "vantrel/crypto/filters/GzipInflateFilter.h"
#include "vantrel/crypto/filters/ZipDeflateFilter.h"
#include "vantrel/crypto/filters/ZipInflateFilter.h"

using namespace FilterTest;

namespace {

// One row per format, so that each test can run the same checks on zip and gzip. The lambdas in
// the table capture nothing, which lets them convert to these plain function pointers.
struct Format {
  const char* name;
  Bytes (*deflate)(const Bytes&, std::size_t);
  Bytes (*inflate)(const Bytes&, std::size_t);
  // Here the second argument is a position in the input, not a piece size.
  Bytes (*inflateCut)(const Bytes&, std::size_t);
  // Hex text of the first bytes that the deflate filter must write.
  std::string header;
  // The inflate filter's class name with its length in front, as it opens the failure messages.
  std::string typeName;
};

// 78da is a zlib header announcing the strongest compression level; 1f8b08 is the gzip signature
// followed by the deflate method.
const Format kFormats[] = {
    {"zip", [](const Bytes& b, std::size_t p) { return drive(ZipDeflateFilter(), b, p); },
     [](const Bytes& b, std::size_t p) { return drive(ZipInflateFilter(), b, p); },
     [](const Bytes& b, std::size_t cut) { return driveCut(ZipInflateFilter(), b, cut); }, "78da", "16ZipInflateFilter"},
    {"gzip", [](const Bytes& b, std::size_t p) { return drive(GzipDeflateFilter(), b, p); },
     [](const Bytes& b, std::size_t p) { return drive(GzipInflateFilter(), b, p); },
     [](const Bytes& b, std::size_t cut) { return driveCut(GzipInflateFilter(), b, cut); }, "1f8b08", "17GzipInflateFilter"},
};

}  // namespace

TEST(ZlibFilterTest, RoundTripsForAnySizeAndSplit) {
  for (const auto& format : kFormats) {
    for (std::size_t size : kAwkwardSizes) {
      const Bytes plain = size > 1000 ? textBytes(size) : randomBytes(size);
      // The output for piece 0 serves as the reference for every other split.
      const Bytes whole = format.deflate(plain, 0);
      EXPECT_EQ(hex(whole).substr(0, format.header.size()), format.header);
      for (std::size_t piece : kPieces) {
        SCOPED_TRACE(std::string(format.name) + " size " + std::to_string(size) + " piece " + std::to_string(piece));
        // Splitting the input must not change a single compressed byte, so the filter may not
        // flush deflate at the end of a write.
        EXPECT_EQ(format.deflate(plain, piece), whole);
        EXPECT_EQ(format.inflate(whole, piece), plain);
      }
    }
  }
}

TEST(ZlibFilterTest, RoundTripsThroughABoostChain) {
  const Bytes plain = textBytes(300000);
  // Both filters sit in one chain, so the inflating one receives its input in whatever portions
  // the deflating one passes on.
  EXPECT_EQ(chain(plain, 1000, ZipDeflateFilter(), ZipInflateFilter()), plain);
  EXPECT_EQ(chain(plain, 999, GzipDeflateFilter(), GzipInflateFilter()), plain);
}

TEST(ZlibFilterTest, OutputFillingTheWindowExactlyIsNoFailure) {
  // 65,535 bytes of output in one write, then inflate has nothing more to give.
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format.name);
    const Bytes plain(65535, 'a');
    const Bytes packed = format.deflate(plain, 0);
    // The last 4 bytes belong to the trailer in both formats, so all the data has already been put
    // out when the input stops. A further inflate call then makes no progress, which must not be
    // taken for an error.
    EXPECT_EQ(format.inflateCut(packed, packed.size() - 4), plain);
  }
}

TEST(ZlibFilterTest, RefusesCorruptTruncatedAndEmptyInput) {
  for (const auto& format : kFormats) {
    const Bytes packed = format.deflate(textBytes(100000), 0);
    Bytes flipped = packed;
    // The changed bytes lie in the middle of the compressed data, far from header and trailer.
    // Whether the damage breaks the deflate codes or only the checksum, zlib reports -3.
    flipped[packed.size() / 2] ^= 0xff;
    flipped[packed.size() / 2 + 1] ^= 0x55;
    // -3 is zlib's data error and -5 its report that no progress is possible, here because the
    // input ends before the stream does. The zlib trailer has 4 bytes and the gzip trailer 8, so
    // cutting 9 removes compressed data in both formats, while cutting 1 harms only the trailer.
    struct Case { const char* name; Bytes input; std::string failure; } cases[] = {
        {"not compressed", textBytes(200), "inflate returned error -3"},
        {"cut short", Bytes(packed.begin(), packed.end() - 9), "inflate returned error -5"},
        {"trailer missing", Bytes(packed.begin(), packed.end() - 1), "inflate returned error -5"},
        {"empty", {}, "inflate returned error -5"},
        {"tampered", flipped, "inflate returned error -3"},
    };
    for (const auto& c : cases) {
      for (std::size_t piece : {std::size_t{0}, std::size_t{40}}) {
        SCOPED_TRACE(std::string(format.name) + " " + c.name + " piece " + std::to_string(piece));
        EXPECT_EQ(failureOf<BaseEncodingException>([&] { format.inflate(c.input, piece); }),
                  format.typeName + " error: " + c.failure);
      }
    }
  }
}

TEST(ZlibFilterTest, BytesAfterTheStreamAreDroppedUntilTheyCannotBeHeld) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format.name);
    const Bytes plain = textBytes(5000);
    Bytes packed = format.deflate(plain, 0);
    Bytes withTail = packed;
    // The tail does not begin with 1f, so the gzip filter cannot take it for a further member.
    withTail.insert(withTail.end(), {1, 2, 3, 4, 5});
    EXPECT_EQ(format.inflate(withTail, 0), plain);
    // More than the holding buffer can keep: a failure, not a hang.
    Bytes longTail = packed;
    longTail.resize(packed.size() + 70000, 7);
    for (std::size_t piece : {std::size_t{0}, std::size_t{4096}}) {
      EXPECT_EQ(failureOf<BaseEncodingException>([&] { format.inflate(longTail, piece); }),
                format.typeName + " error: inflate consumes no more input");
    }
  }
}

TEST(ZlibFilterTest, GzipInflatesEveryMemberOfAFile) {
  // The first member is the longest and the last has only 10 bytes, so small members follow in
  // what may be the same write.
  const Bytes first = textBytes(70000), second = randomBytes(3000), third = textBytes(10);
  Bytes file = drive(GzipDeflateFilter(), first, 0);
  for (const Bytes* member : {&second, &third}) {
    const Bytes packed = drive(GzipDeflateFilter(), *member, 0);
    file.insert(file.end(), packed.begin(), packed.end());
  }
  // The expected output is the plain text of all three members in file order, 73010 bytes.
  Bytes all = first;
  all.insert(all.end(), second.begin(), second.end());
  all.insert(all.end(), third.begin(), third.end());
  for (std::size_t piece : kPieces) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(drive(GzipInflateFilter(), file, piece), all);
  }
  // The zlib format has no members: what follows its end stays dropped.
  Bytes zlibTwice = drive(ZipDeflateFilter(), first, 0);
  const Bytes again = drive(ZipDeflateFilter(), second, 0);
  zlibTwice.insert(zlibTwice.end(), again.begin(), again.end());
  // Only the first 70000 bytes come back, although the second stream is valid by itself.
  EXPECT_EQ(drive(ZipInflateFilter(), zlibTwice, 0), first);
}
