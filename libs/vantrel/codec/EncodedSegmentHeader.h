#pragma once
// The layout of an encoded segment, shared by the Encoder (writer) and the
// Decoder (reader):
//
//   EncodedSegmentHeader   40 bytes: "vns1", segment index (4), source offset
//                          (8), source length (8), header length (8), encoded
//                          length (8)
//   FilterHeader records   (header length - 40) bytes: tag (4), payload
//                          length n (4), payload (n); outermost step first
//   payload                encoded length bytes, the output of the chain
//
// Every integer is unsigned big-endian. The Encoder writes "aes1" then "zip1"
// (data segments, header length 56) or "aes1" then "flc1" (PCM segments,
// header length 67). Stored segments and peers depend on this layout: it
// must not change.
//
// Thread safety: plain values and pure functions.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantrel/crypto/filters/FLACFilterParameters.h"

inline constexpr char kEncodedSegmentTag[] = "vns1";
inline constexpr char kAESFilterTag[] = "aes1";
inline constexpr char kFLACFilterTag[] = "flc1";
inline constexpr char kZipFilterTag[] = "zip1";

// True when the four bytes at `tag` are exactly the four characters of
// `expected` (letter case included).
bool compareTag(const uint8_t* tag, const char* expected);

// Big-endian integers of `size` bytes (at most 8).
void appendBigEndian(std::vector<uint8_t>& out, uint64_t value, std::size_t size);
void storeBigEndian(uint8_t* at, uint64_t value, std::size_t size);
uint64_t loadBigEndian(const uint8_t* at, std::size_t size);

// Thrown by the parsers for a segment that must be refused; no byte of such a
// segment is decoded.
struct MalformedSegmentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct EncodedSegmentHeader {
  static constexpr std::size_t kSize = 40;
  static constexpr std::size_t kHeaderLengthOffset = 24;
  static constexpr std::size_t kEncodedLengthOffset = 32;

  uint32_t segmentIndex = 0;
  uint64_t sourceOffset = 0;
  uint64_t sourceLength = 0;
  uint64_t headerLength = kSize;
  uint64_t encodedLength = 0;

  // Appends the 40 bytes.
  void appendTo(std::vector<uint8_t>& out) const;

  // Reads 40 bytes. Throws MalformedSegmentError when the tag is not "vns1"
  // or the header length is below 40.
  static EncodedSegmentHeader parse(const uint8_t* bytes);

  uint64_t filterHeaderAreaSize() const { return headerLength - kSize; }
};

struct FilterHeader {
  // The area the Encoder writes is 16 or 27 bytes; a reader refuses areas and
  // chains far beyond that, since each step costs buffers and a codec state.
  static constexpr uint64_t kMaxAreaSize = 1024;
  static constexpr std::size_t kMaxCount = 8;
  static constexpr std::size_t kFLACPayloadSize = 11;

  std::string tag;               // four characters
  std::vector<uint8_t> payload;  // parameters of the step

  static FilterHeader aes();
  static FilterHeader zip();
  static FilterHeader flac(const FLACFilterParameters& parameters);

  // Appends tag, payload length and payload.
  void appendTo(std::vector<uint8_t>& out) const;

  // The FLAC parameters of an "flc1" payload; any non-zero last byte means
  // little-endian. REQUIRES: payload of at least 11 bytes (parseArea checks).
  FLACFilterParameters flacParameters() const;

  // Walks a filter-header area, outermost step first. Throws
  // MalformedSegmentError for an unknown tag, a record that reaches past the
  // area, an "flc1" payload shorter than 11 bytes, or an area or chain beyond
  // the limits above.
  static std::vector<FilterHeader> parseArea(const uint8_t* area, std::size_t size);
};
