/*
 * Construction opens the file, sniff walks it container by container through sniffContainer, and
 * merge, cut and number then reshape the list, with validate checking between steps that the
 * segments cover the file end to end. That stream is released when construction ends.
 * calculateDataIDs opens its own, checks that the file still matches the list, feeds one pass of
 * reads to a DataIDHasher and stores the IDs as segments complete. Segment::GetDataID hashes a
 * single segment on demand when no ID is stored yet.
 */
#include "vantrel/codec/Segmenter.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "vantrel/codec/DataIDHasher.h"
#include "vantrel/codec/segmenters/AIFFSegmenter.h"
#include "vantrel/codec/segmenters/AUSegmenter.h"
#include "vantrel/codec/segmenters/CAFFSegmenter.h"
#include "vantrel/codec/segmenters/WaveSegmenter.h"
#include "vantrel/crypto/filters/Hex.h"
#include "vantrel/io/FileStream.h"
#include "vantrel/utility/osx/ScopedThreadPriority.h"

using segmenter_detail::be32;
using segmenter_detail::le32;
using segmenter_detail::readExact;

namespace {

// Upper bound of one read in calculateDataIDs; 256 full blocks fill a batch of 1,048,576 bytes.
constexpr uint32_t kDataIDBlock = 4096;
constexpr uint32_t kGetDataIDBlock = 65535;
// Bytes gathered from 4,096-byte reads before the digests take them.
constexpr size_t kBatchBytes = 1 << 20;

const char kChanged[] = "Read past end of expected data during data ID calculation; file may have changed";

// A length derived by subtracting from a header field; negative means malformed.
uint64_t checkedLength(int64_t length) {
  if (length < 0) throw std::runtime_error("A container declares a negative length");
  return static_cast<uint64_t>(length);
}

template <typename Walker>
void append(Segmenter::SegmentList& list, const Walker& walker) {
  list.insert(list.end(), walker.segments().begin(), walker.segments().end());
}

}  // namespace

Segmenter::Segmenter(const std::string& path, bool lowIOPriority) : m_path(path), m_lowIOPriority(lowIOPriority) {
  m_stream = Vantrel::IO::CreateFileReadStream(path);
  if (!m_stream) throw std::runtime_error("Couldn't create a read stream for " + path);
  // Taken before any byte is read: a change while the file is read shows later.
  m_sourceVersion = currentVersion();
  m_fileSize = m_stream->Size();
  try {
    sniff();
    validate();
  } catch (const std::exception&) {
    // A list that sniff could not finish, or that fails validation, is discarded whole. An empty
    // file ends with no segments, which passes validate with a sum of 0.
    m_segments.assign(1, std::make_shared<DataSegment>(0, m_fileSize, m_path));
    if (m_fileSize == 0) m_segments.clear();
  }
  // Merging comes before cutting, since joining pieces afterwards could build segments over the
  // maximum size. Numbering comes last, when no step adds or removes segments any more. A validate
  // that fails from here on leaves the constructor as std::logic_error, without the fallback
  // above.
  merge();
  validate();
  cut();
  validate();
  number();
  m_stream.reset();
}

void Segmenter::sniff() {
  uint64_t position = 0;
  while (position != m_fileSize) {
    // A declared size can carry the position past the end. This throw is outside the inner try, so
    // it discards the containers already listed too and the whole file becomes data.
    if (position > m_fileSize) throw std::logic_error("Attempted to read a segment past the end of the file");
    const size_t before = m_segments.size();
    bool more = false;
    try {
      more = sniffContainer(position);
    } catch (const std::exception&) {
      // Drops what the failed container had appended. sniffContainer moves `position` only on
      // success, so the data segment below starts where that container did; containers found
      // earlier stay.
      m_segments.resize(before);
      more = false;
    }
    if (!more) {
      if (m_segments.size() == before)
        m_segments.push_back(std::make_shared<DataSegment>(position, m_fileSize - position, m_path));
      return;
    }
  }
}

// Lists the container at `position` and moves it past the container. Returns
// false when the rest of the file is to be data (nothing appended) and throws
// for a malformed container.
bool Segmenter::sniffContainer(uint64_t& position) {
  const uint64_t p = position;
  // The walkers leave the stream wherever they stopped, so the start is sought explicitly.
  m_stream->Seek(p);
  uint32_t got = 0;
  const uint8_t* magic = m_stream->Read(4, &got);
  if (!magic || got < 4) return false;
  char kind[4];
  std::memcpy(kind, magic, 4);

  if (std::memcmp(kind, "RIFF", 4) == 0) {
    uint8_t header[8];
    readExact(*m_stream, 8, header);
    const uint64_t s = le32(header);
    // The size field normally leaves out the 8 bytes before the form type; a value of file size
    // minus 4 is taken as leaving out only 4. In a 1,000-byte file, 992 gives 992 + 8 and 996
    // gives 996 + 4, both 1,000.
    const uint64_t e = m_fileSize == s + 4 ? 4 : 8;
    if (std::memcmp(header + 4, "WAVE", 4) != 0) {
      if (p + s + e > m_fileSize) return false;
      m_segments.push_back(std::make_shared<DataSegment>(p, s + e, m_path));
      position = p + s + e;
      return true;
    }
    std::optional<WaveSegmenter> wave;
    try {
      wave.emplace(m_path, m_stream, checkedLength(int64_t(s) - 4 - (e == 4 ? 4 : 0)), true);
    } catch (const std::runtime_error&) {
      // Only a std::runtime_error earns a second attempt, again from the first chunk; a
      // std::logic_error goes straight to sniff. With a size field of 2 both lengths come out as
      // -2, so the second attempt throws as well and the rest of the file becomes data.
      m_stream->Seek(p + 12);
      wave.emplace(m_path, m_stream, checkedLength(int64_t(s) - 4), false);
    }
    m_segments.push_back(std::make_shared<DataSegment>(p, 12, m_path));
    append(m_segments, *wave);
    // Taken from the header, not from where the walker stopped; if the listed segments don't add
    // up to it, validate rejects the list.
    position = p + s + e;
    return true;
  }

  if (std::memcmp(kind, "FORM", 4) == 0) {
    uint8_t header[8];
    readExact(*m_stream, 8, header);
    const uint64_t s = be32(header);
    const bool aiff = std::memcmp(header + 4, "AIFF", 4) == 0;
    const bool aifc = std::memcmp(header + 4, "AIFC", 4) == 0;
    if (aiff || aifc) {
      // The form type counts in the size field but is not a chunk, hence the 4 less: size 100
      // leaves 96 bytes of chunks, and 12 + 96 is the 108 that `position` advances.
      AIFFSegmenter form(aifc, m_path, m_stream, checkedLength(int64_t(s) - 4));
      m_segments.push_back(std::make_shared<DataSegment>(p, 12, m_path));
      append(m_segments, form);
    } else {
      m_segments.push_back(std::make_shared<DataSegment>(p, s + 8, m_path));
    }
    position = p + 8 + s;
    return true;
  }

  if (std::memcmp(kind, ".snd", 4) == 0) {
    AUSegmenter au(m_path, m_stream);
    m_segments.push_back(std::make_shared<DataSegment>(p, 4, m_path));
    append(m_segments, au);
    position = m_stream->Tell();
    return true;
  }

  if (std::memcmp(kind, "caff", 4) == 0) {
    m_stream->Seek(p + 8);
    CAFFSegmenter caf(m_path, m_stream);
    m_segments.push_back(std::make_shared<DataSegment>(p, 8, m_path));
    append(m_segments, caf);
    // The chunk walk runs to the end of the file, so the next position is where it stopped.
    position = m_stream->Tell();
    return true;
  }
  return false;
}

void Segmenter::validate() const {
  // Both the bytes covered so far and the offset at which the next segment has to start: after [0,
  // 12), a segment at 10 overlaps and one at 14 leaves a gap.
  uint64_t total = 0;
  for (const auto& segment : m_segments) {
    if (segment->m_offset < total) throw std::logic_error("Two segments overlap");
    // A gap is as wrong as an overlap; left alone, a later overlap could make
    // the sum come out right over a list that is not contiguous.
    if (segment->m_offset > total) throw std::logic_error("Two segments leave a gap");
    // Lengths come from headers: a sum that wraps is as wrong as a gap.
    if (segment->m_length > UINT64_MAX - total)
      throw std::logic_error("The sum of all segments is not equal to the total file size");
    total += segment->m_length;
  }
  if (total != m_fileSize) throw std::logic_error("The sum of all segments is not equal to the total file size");
}

void Segmenter::merge() {
  SegmentList merged;
  for (auto& segment : m_segments) {
    if (!merged.empty() && merged.back()->type() == segment->type() && segment->isMergeable()) {
      // The later segment takes in the earlier one and replaces it in the list, so a run of three
      // collapses in two steps into its last object.
      segment->absorb(merged.back());
      merged.back() = segment;
    } else {
      merged.push_back(segment);
    }
  }
  m_segments.swap(merged);
}

void Segmenter::cut() {
  SegmentList pieces;
  // A copy of the pointer, so that it can be replaced by a DataSegment below.
  for (auto segment : m_segments) {
    // split must make progress: a frame larger than a segment cannot be cut.
    if (segment->alignment() == 0 || segment->alignment() > segment->maxSize())
      segment = std::make_shared<DataSegment>(*segment);
    while (auto piece = segment->split(segment->maxSize())) pieces.push_back(piece);
    // What remains once split returns null is the last piece; pushing it after the others keeps
    // the list in file order.
    pieces.push_back(segment);
  }
  m_segments.swap(pieces);
}

// Needs m_stream open. The modification time stored here is what calculateDataIDs compares with
// later.
void Segmenter::number() {
  const uint64_t size = m_stream->Size();
  m_modifiedTime = m_stream->ModifiedAt();
  int32_t index = 0;
  for (auto& segment : m_segments) {
    segment->m_index = index++;
    segment->m_fileSize = size;
    segment->m_modifiedTime = m_modifiedTime;
    segment->m_sourceVersion = m_sourceVersion;
  }
}

std::string Segmenter::formatDataID(const char* prefix, const unsigned char* md5, const unsigned char* sha1,
                                    uint64_t length) {
  // Room for the 16 hex digits of a 64-bit value and the terminator. No leading zeros are written:
  // 5,242,880 gives "500000".
  char hexLength[17];
  std::snprintf(hexLength, sizeof hexLength, "%" PRIx64, length);
  return prefix + hex_encode(md5, md5_digest::kSize) + "_" + hex_encode(sha1, sha1_digest::kSize) + "_" + hexLength;
}

void Segmenter::calculateDataIDs(DataIDProgress* progress) {
  auto stream = Vantrel::IO::CreateFileReadStream(m_path);
  std::optional<Vantrel::Thread::ScopedThreadPriority<Vantrel::Thread::LowIOPriority>> lowIO;
  if (m_lowIOPriority) {
    lowIO.emplace();
    stream->SetLowPriority(true);
  }
  const uint64_t size = stream->Size();
  // isUnchanged is also false when the constructor could not obtain a version, so such a file gets
  // no IDs from this method.
  if (size != m_fileSize || stream->ModifiedAt() != m_modifiedTime || !isUnchanged())
    throw std::runtime_error("The file changed after it was segmented: " + m_path);

  // Declared outside the try because the handler needs to know how many segments got an ID.
  size_t assigned = 0;
  try {
    // Two buffers: the hasher works on one while the next is read into the
    // other. Declared first, so that they outlive the hasher's batch in flight.
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(kBatchBytes), std::vector<uint8_t>(kBatchBytes)};
    DataIDHasher hasher(m_segments.size(), size > kBatchBytes);
    int fill = 0;
    uint64_t remaining = size;
    uint64_t position = 0;
    size_t current = 0;
    auto segmentEnd = [&] { return m_segments[current]->m_offset + m_segments[current]->m_length; };
    auto assignFinished = [&] {
      // completed() is read as the length of a finished run from the front of the list. The call
      // after finish picks up the segments still in flight at the last submit.
      for (; assigned < hasher.completed(); ++assigned) {
        const auto& digests = hasher.segment(assigned);
        m_segments[assigned]->m_dataID = formatDataID("3_", digests.md5, digests.sha1, m_segments[assigned]->m_length);
      }
    };
    for (bool done = false; !done; fill ^= 1) {
      std::vector<uint8_t>& batch = buffers[fill];
      std::vector<DataIDHasher::Piece> pieces;
      size_t used = 0;
      // Stops once a full block might not fit. Reads that end with a segment can be shorter than a
      // block, so a batch may go out up to 4,095 bytes short.
      while (used + kDataIDBlock <= batch.size()) {
        // Zero-length segments are closed out without reading.
        while (current < m_segments.size() && m_segments[current]->m_length == 0 && segmentEnd() == position) {
          pieces.push_back({nullptr, 0, true});
          ++current;
        }
        // Tested after the loop above, so that empty segments at the very end of the file are
        // closed out too.
        if (remaining == 0) {
          done = true;
          break;
        }
        if (current == m_segments.size()) throw std::runtime_error(kChanged);
        // A read stops at the segment's end, so a piece belongs to one segment: 10,000 bytes are
        // read as 4,096, 4,096 and 1,808, the last marked as ending it.
        uint64_t n = std::min<uint64_t>(segmentEnd() - position, kDataIDBlock);
        if (n >= remaining) n = remaining;
        uint32_t got = 0;
        const uint8_t* data = stream->Read(static_cast<uint32_t>(n), &got);
        if (!data || got > remaining) throw std::runtime_error(kChanged);
        std::memcpy(batch.data() + used, data, got);
        remaining -= got;
        position += got;
        if (progress) {
          progress->bytes += got;
          if (progress->shared) progress->shared->fetch_add(got);
        }
        if (position > segmentEnd()) throw std::runtime_error("Read past end of current segment");
        const bool ends = position == segmentEnd();
        pieces.push_back({batch.data() + used, got, ends});
        used += got;
        if (ends) ++current;
      }
      hasher.submit(std::move(pieces));
      assignFinished();
    }
    unsigned char md5[md5_digest::kSize];
    unsigned char sha1[sha1_digest::kSize];
    hasher.finish(md5, sha1);
    assignFinished();
    // Checked again after the last byte, since a change during the pass could give digests of
    // mixed content. The file's ID is stored only after this check.
    if (current != m_segments.size() || stream->Size() != size || stream->ModifiedAt() != m_modifiedTime ||
        !isUnchanged())
      throw std::runtime_error("The file changed during data ID calculation: " + m_path);
    m_fileDataID = formatDataID("2_", md5, sha1, size);
  } catch (...) {
    // IDs of a pass over a changing file may not match any content: drop them.
    for (size_t i = 0; i < assigned; ++i) m_segments[i]->m_dataID.clear();
    throw;
  }
}

std::optional<Vantrel::Platform::FileVersion> Segmenter::currentVersion() const {
  Vantrel::Platform::FileVersion version;
  if (Vantrel::Platform::file_version(m_path, &version) != 0) return std::nullopt;
  return version;
}

bool Segmenter::isUnchanged() const {
  const auto now = currentVersion();
  // A version missing on either side counts as a change.
  return now && m_sourceVersion && Vantrel::Platform::same_content(*m_sourceVersion, *now);
}

std::string Segmenter::fileDataID() const {
  if (m_fileDataID.empty()) throw std::logic_error("The segmenter's file data ID hasn't been calculated");
  return m_fileDataID;
}

void Segmenter::printSegments() const {
  for (const auto& segment : m_segments)
    std::printf("[%" PRIu64 ", %" PRIu64 "]\n", segment->m_offset, segment->m_offset + segment->m_length);
  std::fflush(stdout);
}

std::string Segment::GetDataID() {
  // An ID set by calculateDataIDs or by an earlier call is reused. Both ways hash the segment's
  // bytes and format them with "3_", so they agree for the same content.
  if (!m_dataID.empty()) return m_dataID;
  if (m_length > UINT32_MAX) throw std::logic_error("A segment longer than 4,294,967,295 bytes has no data ID");
  auto stream = Vantrel::IO::CreateFileReadStream(m_path);
  stream->Seek(m_offset);
  md5_digest md5;
  sha1_digest sha1;
  for (uint64_t remaining = m_length; remaining > 0;) {
    uint32_t got = 0;
    // With full reads, 200,000 bytes take three of 65,535 and one of 3,395. A zero length skips
    // the loop and gives the digests of empty input.
    const uint8_t* data = stream->Read(static_cast<uint32_t>(std::min<uint64_t>(remaining, kGetDataIDBlock)), &got);
    if (!data) throw std::runtime_error("Failed to read out entire segment while calculating data ID");
    md5.update(data, got);
    sha1.update(data, got);
    remaining -= got;
  }
  unsigned char md5Bytes[md5_digest::kSize];
  unsigned char sha1Bytes[sha1_digest::kSize];
  md5.final(md5Bytes);
  sha1.final(sha1Bytes);
  m_dataID = Segmenter::formatDataID("3_", md5Bytes, sha1Bytes, m_length);
  return m_dataID;
}
