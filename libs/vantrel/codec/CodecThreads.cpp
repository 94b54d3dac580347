/*
 * Runs both start-up steps under one std::call_once, whose flag stays unset when a step throws, so
 * later calls retry.
 */
#include "vantrel/codec/CodecThreads.h"

#include <mutex>

#include "vantrel/crypto/filters/AESCipher.h"
#include "vantrel/utility/osx/ThreadJoiner.h"

namespace Vantrel::Codec {

void prepareCodecThreads() {
  static std::once_flag once;
  std::call_once(once, [] {
    AESCipher::initializeLibrary();
    ThreadJoiner::order_exit_wait();
  });
}

}  // namespace Vantrel::Codec
