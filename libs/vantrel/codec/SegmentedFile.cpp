#include "vantrel/codec/SegmentedFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "vantrel/codec/SegmentWriter.h"
#include "vantrel/crypto/filters/Digest.h"
#include "vantrel/crypto/filters/Hex.h"

namespace {

constexpr uint64_t kHeadBytes = 12;     // magic and count
constexpr uint64_t kEntryBytes = 17;    // offset, length, flag
constexpr uint64_t kEntrySpace = 24;    // what the file's size counts per entry
constexpr uint64_t kFixedBytes = 20;    // magic, count, footer offset
constexpr uint32_t kDigestRead = 65535;
constexpr uint32_t kEntriesPerRead = 4096;

// The file is ours but does not match: it is replaced.
struct Mismatch : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The file is not ours (or cannot be shown to be): it stays.
struct NotOurs : std::runtime_error {
  using std::runtime_error::runtime_error;
};

uint64_t tiledSize(const std::vector<SegmentEntry>& entries) {
  uint64_t expected = 0;
  for (const SegmentEntry& e : entries) {
    if (e.offset != expected)
      throw std::logic_error("Invalid segment. Expected offset at " + std::to_string(expected) +
                             " but offset was at " + std::to_string(e.offset));
    if (e.length > UINT64_MAX / 2 - expected) throw std::logic_error("Invalid segment. The segments are too long");
    expected += e.length;
  }
  return expected;
}

bool isSha1Hex(const std::string& text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

template <typename T>
T load(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <typename T>
void store(std::vector<uint8_t>& out, T value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

// Exactly `size` bytes, or the "too small" failure `Failure`.
template <typename Failure>
const uint8_t* readExactly(Vantrel::IO::IFileReadStream& in, uint32_t size) {
  uint32_t got = 0;
  const uint8_t* bytes = in.Read(size, &got);
  if (got != size) throw Failure("EOF reached while attempting to read bytes.  File is too small.");
  return bytes;
}

}  // namespace

SegmentedFile::SegmentedFile(const std::string& path, const std::vector<SegmentEntry>& entries,
                             const std::string& expectedSha1) {
  tiledSize(entries);
  if (entries.size() > UINT32_MAX) throw std::logic_error("Too many segments");
  if (!expectedSha1.empty() && !isSha1Hex(expectedSha1))
    throw std::logic_error("The expected SHA-1 must be 40 hexadecimal digits");
  open(path, entries, expectedSha1);
}

SegmentedFile::SegmentedFile(const std::string& path) { open(path, std::nullopt, ""); }

void SegmentedFile::open(const std::string& path, const std::optional<std::vector<SegmentEntry>>& expected,
                         const std::string& expectedSha1) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    create(path, expected.value_or(std::vector<SegmentEntry>{}));
    return;
  }
  if (!std::filesystem::is_regular_file(status))
    throw std::runtime_error("Not a segmented file, left in place: " + path + " (not a regular file)");
  Found found;
  try {
    found = reopen(path, expected, expectedSha1);
  } catch (const NotOurs& e) {
    throw std::runtime_error("Not a segmented file, left in place: " + path + " (" + e.what() + ")");
  } catch (const Mismatch&) {
    found = Found::Replace;
  }
  if (found != Found::Replace) return;
  m_entries.clear();
  std::filesystem::remove(path, ec);  // a failure shows when the file is created again
  create(path, expected.value_or(std::vector<SegmentEntry>{}));
}

SegmentedFile::Found SegmentedFile::reopen(const std::string& path,
                                           const std::optional<std::vector<SegmentEntry>>& expected,
                                           const std::string& expectedSha1) {
  auto in = Vantrel::IO::CreateFileReadStream(path);
  const uint64_t size = in->Size();
  if (size == 0) return Found::Replace;  // nothing in it to lose

  if (expected && !expectedSha1.empty() && size == tiledSize(*expected)) {
    sha1_digest digest;
    uint32_t got = 0;
    while (const uint8_t* bytes = in->Read(kDigestRead, &got)) digest.update(bytes, got);
    unsigned char actual[sha1_digest::kSize];
    digest.final(actual);
    if (hex_decode(expectedSha1) == std::string(reinterpret_cast<const char*>(actual), sizeof actual)) {
      m_dataSize = size;
      return Found::Finished;
    }
  }

  // Only a consistent footer shows the file is one of ours.
  if (size < kFixedBytes) throw NotOurs("EOF reached while attempting to read bytes.  File is too small.");
  in->Seek(size - 8);
  const uint64_t footer = load<uint64_t>(readExactly<NotOurs>(*in, 8));
  if (footer >= size) throw NotOurs("Bad size");
  in->Seek(footer);
  const uint8_t* head = readExactly<NotOurs>(*in, kHeadBytes);
  if (std::memcmp(head, kMagic, sizeof kMagic) != 0) throw NotOurs("Footer mismatch");
  const uint32_t count = load<uint32_t>(head + 8);
  if (size - footer != kEntrySpace * count + kFixedBytes) throw NotOurs("Unexpected file size");

  if (expected && count != expected->size()) throw Mismatch("Incorrect number of segments");
  std::vector<SegmentEntry> entries;
  entries.reserve(count);
  uint64_t tiled = 0;
  for (uint32_t done = 0; done < count;) {
    const uint32_t batch = std::min(count - done, kEntriesPerRead);
    const uint8_t* bytes = readExactly<Mismatch>(*in, static_cast<uint32_t>(batch * kEntryBytes));
    for (uint32_t i = 0; i < batch; ++i, bytes += kEntryBytes) {
      SegmentEntry e{load<uint64_t>(bytes), load<uint64_t>(bytes + 8), bytes[16], static_cast<int32_t>(done + i)};
      // Stored entries must tile the data area as expected entries do.
      if (e.offset != tiled || e.length > footer - tiled || e.complete > 1)
        throw Mismatch("Inconsistent segment state");
      if (expected && ((*expected)[done + i].offset != e.offset || (*expected)[done + i].length != e.length))
        throw Mismatch("Inconsistent segment state");
      tiled += e.length;
      entries.push_back(e);
    }
    done += batch;
  }
  if (tiled != footer) throw Mismatch("Inconsistent segment state");
  in.reset();
  m_stream = Vantrel::IO::CreateFileWriteStream(path);
  m_entries = std::move(entries);
  m_dataSize = footer;
  // The last flag reached the disk but the cut did not (a crash between the
  // two): finish it, or the footer would stay behind a complete file.
  if (!m_entries.empty() && isComplete()) m_stream->Truncate(m_dataSize);
  return Found::Resumed;
}

void SegmentedFile::create(const std::string& path, const std::vector<SegmentEntry>& entries) {
  m_dataSize = tiledSize(entries);
  const uint64_t n = entries.size();
  std::vector<uint8_t> footer;
  footer.reserve(kEntrySpace * n + kFixedBytes);
  footer.insert(footer.end(), kMagic, kMagic + sizeof kMagic);
  store<uint32_t>(footer, static_cast<uint32_t>(n));
  m_entries.clear();
  for (uint64_t i = 0; i < n; ++i) {
    SegmentEntry e = entries[i];
    e.complete = 0;
    e.index = static_cast<int32_t>(i);
    store<uint64_t>(footer, e.offset);
    store<uint64_t>(footer, e.length);
    footer.push_back(e.complete);
    m_entries.push_back(e);
  }
  footer.resize(footer.size() + (kEntrySpace - kEntryBytes) * n, 0);
  store<uint64_t>(footer, m_dataSize);

  m_stream = Vantrel::IO::CreateFileWriteStream(path);
  // Emptied, then given its size by the footer's own write: a crash leaves
  // either an empty file or a whole footer, both of which a reopen accepts.
  m_stream->Truncate(0);
  for (std::size_t done = 0; done < footer.size();) {
    const std::size_t piece = std::min<std::size_t>(footer.size() - done, std::size_t{1} << 30);
    m_stream->WriteAt(footer.data() + done, static_cast<uint32_t>(piece), m_dataSize + done);
    done += piece;
  }
}

std::shared_ptr<SegmentWriter> SegmentedFile::openSegment(uint32_t index) {
  // A file found finished keeps no entries: say so rather than blame the index.
  if (!m_stream) throw std::logic_error("File is already complete");
  if (index >= m_entries.size()) throw std::logic_error("Attempted to open a segment with an out-of-bounds index");
  if (isComplete()) throw std::logic_error("File is already complete");
  return std::make_shared<SegmentWriter>(m_entries[index], m_stream, shared_from_this());
}

void SegmentedFile::completeSegment(uint32_t index) {
  if (index >= m_entries.size())
    throw std::logic_error("Attempted to complete a segment with an out-of-bounds index");
  if (!m_stream) throw std::logic_error("File is already complete");
  // The flag may reach the disk before the data unless the data goes first.
  m_stream->Sync();
  const uint8_t one = 1;
  m_stream->WriteAt(&one, 1, m_dataSize + 28 + kEntryBytes * index);
  m_entries[index].complete = 1;
  if (isComplete()) m_stream->Truncate(m_dataSize);
}

bool SegmentedFile::isComplete() const {
  return !m_stream ||
         std::all_of(m_entries.begin(), m_entries.end(), [](const SegmentEntry& e) { return e.complete != 0; });
}

void SegmentedFile::truncateToData() {
  if (m_stream) m_stream->Truncate(m_dataSize);
}
