#pragma once
// Failure type of every codec filter. `BaseEncodingException` lets a caller
// catch the failure of any filter; `EncodingException<Filter>` names the filter
// that failed. The full message is the filter's type name (Filter::kTypeName),
// " error: " and the message text, built once when the exception is made.
// Copyable; immutable after construction, so copies may be read from any thread.
#include <exception>
#include <string>

class BaseEncodingException : public std::exception {};

template <typename Filter>
class EncodingException : public BaseEncodingException {
 public:
  explicit EncodingException(const std::string& text)
      : m_message(std::string(Filter::kTypeName) + " error: " + text) {}

  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};
