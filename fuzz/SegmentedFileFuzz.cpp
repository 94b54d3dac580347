// Reopening a segmented file whose bytes come from outside (a file left on
// disk): SegmentedFile either refuses it and leaves every byte in place, or
// accepts a footer whose segments tile the data and can then be completed,
// leaving exactly the data.
// Input: one byte choosing the mode (path only, or two expected segments
// sized by the next two bytes), then the file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "vantrel/codec/SegmentWriter.h"
#include "vantrel/codec/SegmentedFile.h"

namespace {

// A fresh folder per input, removed with its file when the input is done.
struct Folder {
  Folder() {
    path = (std::filesystem::temp_directory_path() / "segmented-fuzz-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) std::abort();
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool pathOnly = (data[0] & 1) == 0;
  const std::vector<SegmentEntry> expected = {{0, data[1], 0, 0}, {data[1], data[2], 0, 0}};
  const Folder folder;
  const std::string path = folder.path + "/file";
  const std::string before(reinterpret_cast<const char*>(data + 3), size - 3);
  std::ofstream(path, std::ios::binary) << before;

  std::shared_ptr<SegmentedFile> file;
  try {
    file = pathOnly ? std::make_shared<SegmentedFile>(path)
                    : std::make_shared<SegmentedFile>(path, expected, "");
  } catch (const std::runtime_error&) {
    if (contents(path) != before) __builtin_trap();  // refused files stay as they were
    return 0;
  }
  uint64_t tiled = 0;
  for (const SegmentEntry& e : file->entries()) {
    if (e.offset != tiled) __builtin_trap();
    tiled += e.length;
  }
  if (tiled != file->dataSize()) __builtin_trap();
  if (file->isComplete()) return 0;
  for (uint32_t i = 0; i < file->entries().size(); ++i) {
    if (file->entries()[i].complete) continue;
    auto writer = file->openSegment(i);
    const std::string zeros(file->entries()[i].length, '\0');
    writer->write(zeros.data(), zeros.size());
  }
  if (!file->isComplete() || std::filesystem::file_size(path) != file->dataSize()) __builtin_trap();
  return 0;
}
