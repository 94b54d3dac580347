#pragma once
// Common base of the codec's boost.iostreams output filters. A filter is a
// value object: the chain keeps its own copy and only that copy works; state
// that copies must share lives behind a shared pointer. Chains run over
// unsigned bytes (`boost::iostreams::filtering_streambuf<output, unsigned char>`).
// Not thread-safe: one thread drives a chain at a time.
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/write.hpp>

#include <cstddef>
#include <cstdint>
#include <ios>
#include <memory>
#include <new>
#include <vector>

// Allocator that leaves new elements uninitialised: output buffers grow by a
// region the codec then fills, so zero-filling it first would be wasted work.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Output of a filter's own step, handed on to the next device after each call.
using OutputBuffer = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

class EncoderBaseFilter {
 public:
  typedef unsigned char char_type;
  struct category : boost::iostreams::output_filter_tag,
                    boost::iostreams::multichar_tag,
                    boost::iostreams::closable_tag {};

 protected:
  // Hands every byte of `bytes` to the next device, repeating until it has
  // taken them all.
  template <typename Sink>
  static void handOn(Sink& sink, const OutputBuffer& bytes) {
    const auto* data = reinterpret_cast<const char_type*>(bytes.data());
    std::streamsize left = static_cast<std::streamsize>(bytes.size());
    while (left > 0) {
      const std::streamsize taken = boost::iostreams::write(sink, data, left);
      if (taken <= 0) throw std::ios_base::failure("The next device refused the filter's output");
      data += taken;
      left -= taken;
    }
  }
};
