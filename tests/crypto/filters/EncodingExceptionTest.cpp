// Every filter's failure reads as its type name, " error: " and the text, and
// is caught as BaseEncodingException.
#include <gtest/gtest.h>

#include <string>

#include "vantrel/crypto/filters/AESDecryptFilter.h"
#include "vantrel/crypto/filters/AESEncryptFilter.h"
#include "vantrel/crypto/filters/FLACDecryptFilter.h"
#include "vantrel/crypto/filters/FLACEncryptFilter.h"
#include "vantrel/crypto/filters/GzipDeflateFilter.h"
#include "vantrel/crypto/filters/GzipInflateFilter.h"
#include "vantrel/crypto/filters/ZipDeflateFilter.h"
#include "vantrel/crypto/filters/ZipInflateFilter.h"

namespace {
// Throws the filter's own exception type but catches the common base, so a type that no longer
// derived from it would escape and fail the test. The text is returned as a std::string because
// the pointer from what() may not outlive the exception.
template <typename Filter>
std::string thrown(const char* text) {
  try {
    throw EncodingException<Filter>(text);
  } catch (const BaseEncodingException& e) {
    return e.what();
  }
}
}  // namespace

TEST(EncodingExceptionTest, MessagesCarryTheFilterTypeName) {
  // The number in front is part of the type name as GCC and Clang give it through typeid: the
  // length of the name, then the name. AESEncryptFilter has 16 letters and FLACEncryptFilter 17.
  // Renaming a filter class therefore changes its messages, and these texts with them.
  struct Case { std::string actual, expected; } cases[] = {
      {thrown<AESEncryptFilter>("There was more than one block of encryptable data buffered"),
       "16AESEncryptFilter error: There was more than one block of encryptable data buffered"},
      {thrown<AESDecryptFilter>("An incomplete block of data was decrypted."),
       "16AESDecryptFilter error: An incomplete block of data was decrypted."},
      {thrown<FLACEncryptFilter>("Failed to finish encoding"), "17FLACEncryptFilter error: Failed to finish encoding"},
      {thrown<FLACDecryptFilter>("No error"), "17FLACDecryptFilter error: No error"},
      {thrown<ZipDeflateFilter>("deflate returned error -2"), "16ZipDeflateFilter error: deflate returned error -2"},
      {thrown<ZipInflateFilter>("inflate returned error -3"), "16ZipInflateFilter error: inflate returned error -3"},
      {thrown<GzipDeflateFilter>("deflate returned error -2"), "17GzipDeflateFilter error: deflate returned error -2"},
      {thrown<GzipInflateFilter>("inflate returned error -3"), "17GzipInflateFilter error: inflate returned error -3"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
  // A copy keeps the whole message.
  const EncodingException<FLACDecryptFilter> original("Stream raised error 1");
  const EncodingException<FLACDecryptFilter> copy = original;
  // Compares characters, not pointers, so the copy may keep its text in storage of its own.
  EXPECT_STREQ(copy.what(), "17FLACDecryptFilter error: Stream raised error 1");
}
