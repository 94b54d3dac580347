#pragma once
// Sequential and positioned access to files through plain file descriptors.
// Every failure is an exception whose text names the file. Callers get the
// interfaces from the two factories and never name the concrete classes.
//
// Thread safety: a stream has no lock and is used by one thread at a time; two
// streams on the same file have independent descriptors and positions.
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

namespace Vantrel::IO {

class IFileStream {
 public:
  virtual ~IFileStream() = default;

  // Sets the position to `offset` (past the end is allowed) and returns it.
  // Throws std::runtime_error "lseek failed for: <path>, with:<errno>".
  virtual uint64_t Seek(uint64_t offset) = 0;
  // The current position; all ones when the system cannot tell.
  virtual uint64_t Tell() = 0;
  // The file's current length; the position is unchanged afterwards.
  virtual uint64_t Size() = 0;
  // Birth and content modification times, whole seconds since 1970 UTC.
  // Throws std::runtime_error "stat failed for: <path>, with:<errno>".
  virtual int64_t CreatedAt() = 0;
  virtual int64_t ModifiedAt() = 0;
  // The path exactly as passed to the factory.
  virtual std::string Path() = 0;
  // A hint from work running at low priority; changes nothing observable.
  virtual void SetLowPriority(bool) {}

  // Position stack: push, go elsewhere, pop to come back. Pairs nest.
  void PushPos() { m_positions.push_back(Tell()); }
  // Saves the current position, then seeks to `position`.
  void PushPos(uint64_t position) {
    m_positions.push_back(Tell());
    try {
      Seek(position);
    } catch (...) {
      m_positions.pop_back();
      throw;
    }
  }
  // Seeks back to the position pushed last and returns it.
  // Throws std::logic_error "IFileStream.PopPos overflow" when none is saved.
  uint64_t PopPos() {
    if (m_positions.empty()) throw std::logic_error("IFileStream.PopPos overflow");
    uint64_t position = m_positions.back();
    m_positions.pop_back();
    return Seek(position);
  }

 private:
  std::deque<uint64_t> m_positions;
};

class IFileReadStream : public virtual IFileStream {
 public:
  ~IFileReadStream() override = default;
  // Reads up to `size` bytes from the position into the stream's own buffer
  // and returns its start, with *got the number of bytes placed there. Fewer
  // than `size` come back only at the end of the file. Returns null (and
  // *got 0) when nothing was read. The bytes stay valid until the next Read
  // or the stream's end. Interrupted reads are retried; a read error throws
  // std::runtime_error "read failed for: <path>, errno:<errno>".
  virtual const uint8_t* Read(uint32_t size, uint32_t* got) = 0;
};

class IFileWriteStream : public virtual IFileStream {
 public:
  ~IFileWriteStream() override = default;
  // Writes all `length` bytes at the position and advances it. Throws
  // std::runtime_error "write failed for: <path>, fd:<descriptor>"; bytes
  // written before a failure stay in the file.
  virtual void Write(const uint8_t* data, uint32_t length) = 0;
  // Writes all `length` bytes at `offset`; the position does not move.
  // Throws std::runtime_error "pwrite failed for: <path>, fd:<descriptor>".
  virtual void WriteAt(const uint8_t* data, uint32_t length, uint64_t offset) = 0;
  // Cuts or extends (with zeros) the file to `length`; the position does not
  // move. Throws std::runtime_error "ftruncate failed for: <path>, errno:<errno>".
  virtual void Truncate(uint64_t length) = 0;
  // Returns once the written bytes and the length are on stable storage
  // (fdatasync). Throws std::runtime_error "fdatasync failed for: <path>, errno:<errno>".
  virtual void Sync() = 0;
  // Starts writing the `length` bytes at `offset` to the disk and returns
  // without waiting; a hint that changes nothing observable (durability still
  // comes only from Sync). Does nothing where the system has no such call.
  virtual void StartWriteBack(uint64_t /*offset*/, uint64_t /*length*/) noexcept {}
};

// Opens `path` read-only at position 0. Never returns null; throws
// std::runtime_error "open failed for: <path>, errno:<errno>".
std::shared_ptr<IFileReadStream> CreateFileReadStream(const std::string& path);

// Opens `path` write-only at position 0, creating it with mode 0666 less the
// umask. An existing file keeps its length and content: a writer that
// replaces a file must call Truncate with the length it wrote.
// Throws std::runtime_error "open failed for: <path>, errno:<errno>".
std::shared_ptr<IFileWriteStream> CreateFileWriteStream(const std::string& path);

}  // namespace Vantrel::IO
