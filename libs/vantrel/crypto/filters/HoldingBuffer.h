#pragma once
// Fixed-capacity store for input a filter cannot process yet (a partial AES
// block, a partial PCM frame, input a compressor left unconsumed), and the pass
// that feeds input through it. Allocated once; not thread-safe.
#include <boost/circular_buffer.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>

class HoldingBuffer {
 public:
  explicit HoldingBuffer(std::size_t capacity) : m_bytes(capacity) {}

  bool empty() const { return m_bytes.empty(); }
  std::size_t size() const { return m_bytes.size(); }
  void clear() { m_bytes.clear(); }
  // The held bytes, made contiguous.
  const uint8_t* data() { return m_bytes.empty() ? nullptr : m_bytes.linearize(); }
  void append(const uint8_t* bytes, std::size_t count) { m_bytes.insert(m_bytes.end(), bytes, bytes + count); }

  // Feeds `count` input bytes through `process` in passes no larger than the
  // free room. `process(region, length)` returns how many leading bytes of the
  // region it used; the rest is held for the next pass. The working region is
  // the input itself, in place, whenever nothing is held.
  // With `unit` > 0, `process` must use every whole unit it is given: a pass on
  // held bytes then takes only what completes the current unit, and a pass in
  // place takes all the input at once (what is left over is less than a unit).
  // Returns false when input remains but the buffer is full and the filter
  // takes nothing more from it: the caller fails instead of spinning.
  template <typename Process>
  bool pass(const uint8_t* input, std::size_t count, std::size_t unit, Process&& process) {
    while (count > 0) {
      std::size_t c = std::min(count, m_bytes.capacity() - m_bytes.size());
      if (unit > 0) c = m_bytes.empty() ? count : std::min(c, unit - m_bytes.size() % unit);
      if (c == 0) {
        // Full: give the filter one more look at what it holds.
        const std::size_t used = process(data(), m_bytes.size());
        if (used == 0) return false;
        m_bytes.erase_begin(used);
        continue;
      }
      if (!m_bytes.empty()) {
        append(input, c);
        const std::size_t used = process(data(), m_bytes.size());
        m_bytes.erase_begin(used);
      } else {
        const std::size_t used = process(input, c);
        append(input + used, c - used);
      }
      input += c;
      count -= c;
    }
    return true;
  }

 private:
  boost::circular_buffer<uint8_t> m_bytes;
};
