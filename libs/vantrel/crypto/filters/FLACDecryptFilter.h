#pragma once
// Decodes a FLAC stream back into interleaved PCM bytes of `alignment` bytes
// per sample. libFLAC runs on a decode thread of the filter's own, started by
// the first write (even of 0 bytes) and fed through an input queue; decoded PCM
// is handed on after every write, so decoding overlaps with feeding. The
// decoded bytes held at any time are bounded (kOutputLimit plus one frame):
// the decode thread waits for the writer to take them, so a small stream that
// expands to far more than its consumer accepts never grows memory with it.
// `close` marks the input finished and hands on the rest as the thread
// decodes it; after `close` the filter cannot be written again.
//
// A stream must end where a frame (or the metadata) ends, and, when its
// STREAMINFO states the number of samples, after exactly that many: a stream
// cut off inside a frame fails instead of passing as a shorter one.
//
// Threads: the chain's writer calls write, close and the destructor; the decode
// thread runs libFLAC and its callbacks. No exception leaves the decode thread:
// its failure is recorded and thrown, as a copy, by the next write or close.
// Copies share one decode session; the last copy to go stops the thread
// without decoding what is still queued, and waits for it.
//
// Input from outside is checked: an alignment outside 2..4 is refused when
// built, and frames whose samples are wider than the alignment end the decode.
// Failures: EncodingException<FLACDecryptFilter>; a write after close is
// std::logic_error "Tried to start FLAC thread twice".
#include <cstdint>
#include <ios>
#include <memory>

#include "vantrel/crypto/filters/EncoderBaseFilter.h"
#include "vantrel/crypto/filters/EncodingException.h"
#include "vantrel/crypto/filters/FLACFilterParameters.h"

class FLACDecryptFilter : public EncoderBaseFilter {
 public:
  static constexpr const char* kTypeName = "17FLACDecryptFilter";

  explicit FLACDecryptFilter(const FLACFilterParameters& parameters);

  template <typename Sink>
  std::streamsize write(Sink& sink, const char_type* s, std::streamsize n) {
    _write(s, static_cast<std::size_t>(n));
    // Take the decoded bytes under the output lock, hand them on outside it.
    OutputBuffer& bytes = takeOutput();
    handOn(sink, bytes);
    bytes.clear();
    return n;
  }

  template <typename Sink>
  void close(Sink& sink) {
    finishInput();
    // The thread decodes the rest only as fast as its output is taken.
    while (OutputBuffer* bytes = awaitOutput()) {
      handOn(sink, *bytes);
      bytes->clear();
    }
    _close();
    OutputBuffer& bytes = takeOutput();
    handOn(sink, bytes);
    bytes.clear();
  }

  static constexpr std::size_t kOutputLimit = std::size_t{1} << 20;

  void _write(const uint8_t* data, std::size_t count);
  // Marks the input finished and waits for the decode thread to end. Called
  // on its own (not from close) it lets the thread hold all that is left.
  void _close();

  class Session;

 private:
  void finishInput();
  // Moves the decoded output into the hand-over buffer and returns that buffer.
  OutputBuffer& takeOutput();
  // Waits until decoded output is there and returns it as takeOutput does, or
  // returns null once the decode thread has ended.
  OutputBuffer* awaitOutput();

  std::shared_ptr<Session> m_session;
};
