#pragma once
// What the Encoder and the Decoder do before they start a thread: their
// threads use libcrypto and end handed over to the thread joiner (see
// vantrel/utility/osx/ThreadJoiner.h), so libcrypto is initialised first and
// the joiner's exit wait then ordered before libcrypto's exit cleanup. Done
// once per process; safe against concurrent first calls. Throws
// std::runtime_error when libcrypto cannot be initialised (tried again by the
// next call).
namespace Vantrel::Codec {

void prepareCodecThreads();

}  // namespace Vantrel::Codec
