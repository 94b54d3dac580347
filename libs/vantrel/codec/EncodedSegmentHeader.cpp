/*
 * Turns segment headers and filter records into big-endian bytes and back. Writing grows the
 * caller's vector, and storeBigEndian overwrites a field already in place once its value is known.
 * Reading starts with EncodedSegmentHeader::parse, because the header length gives the size that
 * parseArea needs. Only parseArea is told how many bytes it has; the other readers rely on the
 * caller to supply enough.
 */
#include "vantrel/codec/EncodedSegmentHeader.h"

#include <cstring>

bool compareTag(const uint8_t* tag, const char* expected) { return std::memcmp(tag, expected, 4) == 0; }

void appendBigEndian(std::vector<uint8_t>& out, uint64_t value, std::size_t size) {
  // The highest byte goes first: 0x1234 in 2 bytes is shifted by 8, then by 0, giving 0x12, 0x34.
  // Bits above the given size are dropped silently.
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * (size - 1 - i))));
}

void storeBigEndian(uint8_t* at, uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) at[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}

uint64_t loadBigEndian(const uint8_t* at, std::size_t size) {
  uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | at[i];
  return value;
}

void EncodedSegmentHeader::appendTo(std::vector<uint8_t>& out) const {
  // The + 4 leaves out the array's terminating null.
  out.insert(out.end(), kEncodedSegmentTag, kEncodedSegmentTag + 4);
  appendBigEndian(out, segmentIndex, 4);
  appendBigEndian(out, sourceOffset, 8);
  appendBigEndian(out, sourceLength, 8);
  appendBigEndian(out, headerLength, 8);
  appendBigEndian(out, encodedLength, 8);
}

EncodedSegmentHeader EncodedSegmentHeader::parse(const uint8_t* bytes) {
  if (!compareTag(bytes, kEncodedSegmentTag)) throw MalformedSegmentError("The segment does not start with vns1");
  EncodedSegmentHeader h;
  h.segmentIndex = static_cast<uint32_t>(loadBigEndian(bytes + 4, 4));
  h.sourceOffset = loadBigEndian(bytes + 8, 8);
  h.sourceLength = loadBigEndian(bytes + 16, 8);
  h.headerLength = loadBigEndian(bytes + kHeaderLengthOffset, 8);
  h.encodedLength = loadBigEndian(bytes + kEncodedLengthOffset, 8);
  // Without this check the unsigned subtraction in filterHeaderAreaSize would wrap to a huge size.
  if (h.headerLength < kSize) throw MalformedSegmentError("The segment's header length is below 40");
  return h;
}

FilterHeader FilterHeader::aes() { return {kAESFilterTag, {}}; }

FilterHeader FilterHeader::zip() { return {kZipFilterTag, {}}; }

FilterHeader FilterHeader::flac(const FLACFilterParameters& p) {
  FilterHeader h{kFLACFilterTag, {}};
  // The widths 2 + 2 + 4 + 2 + 1 make kFLACPayloadSize, and flacParameters reads the same fields
  // at offsets 0, 2, 4, 8 and 10.
  appendBigEndian(h.payload, p.bytesPerSample, 2);
  appendBigEndian(h.payload, p.channels, 2);
  appendBigEndian(h.payload, p.sampleRate, 4);
  appendBigEndian(h.payload, p.alignment, 2);
  h.payload.push_back(p.littleEndian ? 1 : 0);
  return h;
}

void FilterHeader::appendTo(std::vector<uint8_t>& out) const {
  out.insert(out.end(), tag.begin(), tag.end());
  appendBigEndian(out, payload.size(), 4);
  out.insert(out.end(), payload.begin(), payload.end());
}

FLACFilterParameters FilterHeader::flacParameters() const {
  FLACFilterParameters p;
  const uint8_t* b = payload.data();
  p.bytesPerSample = static_cast<uint16_t>(loadBigEndian(b, 2));
  p.channels = static_cast<uint16_t>(loadBigEndian(b + 2, 2));
  p.sampleRate = static_cast<uint32_t>(loadBigEndian(b + 4, 4));
  p.alignment = static_cast<uint16_t>(loadBigEndian(b + 8, 2));
  p.littleEndian = b[10] != 0 ? 1 : 0;
  return p;
}

std::vector<FilterHeader> FilterHeader::parseArea(const uint8_t* area, std::size_t size) {
  if (size > kMaxAreaSize) throw MalformedSegmentError("The segment's filter headers are too long");
  std::vector<FilterHeader> headers;
  std::size_t at = 0;
  while (at < size) {
    if (size - at < 8) throw MalformedSegmentError("A filter header reaches past the filter-header area");
    const uint8_t* head = area + at;
    const uint64_t length = loadBigEndian(head + 4, 4);
    // Comparing with the room left, not adding to the length, cannot overflow; the check above
    // keeps the subtraction from wrapping.
    if (length > size - at - 8) throw MalformedSegmentError("A filter header's payload reaches past the filter-header area");
    FilterHeader h;
    if (compareTag(head, kAESFilterTag)) {
      h.tag = kAESFilterTag;
    } else if (compareTag(head, kZipFilterTag)) {
      h.tag = kZipFilterTag;
    } else if (compareTag(head, kFLACFilterTag)) {
      // A longer payload is accepted and kept whole, but flacParameters reads just the first 11
      // bytes.
      if (length < kFLACPayloadSize) throw MalformedSegmentError("The flc1 filter header is shorter than 11 bytes");
      h.tag = kFLACFilterTag;
    } else {
      throw MalformedSegmentError("Unknown filter header tag");
    }
    h.payload.assign(head + 8, head + 8 + length);
    // Tested before the push, so the eighth record is accepted and a ninth throws.
    if (headers.size() == kMaxCount) throw MalformedSegmentError("The segment has too many filter headers");
    headers.push_back(std::move(h));
    // Each step is at least 8 bytes, so empty payloads still end the loop. For aes1 then flc1, the
    // position goes 0, 8, 27.
    at += 8 + static_cast<std::size_t>(length);
  }
  return headers;
}
