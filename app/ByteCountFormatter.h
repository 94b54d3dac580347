#pragma once
// The byte-count text of file and transfer rows ("1.5 MB"): decimal units
// (powers of 1000) with the unit chosen so the number lies in (1, 1024].
// Any thread.
#include <cstdint>
#include <string>

namespace Vantrel {

std::string sizeFormatWithInt(int64_t count);

}  // namespace Vantrel
