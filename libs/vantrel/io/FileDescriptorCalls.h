#pragma once
// The descriptor calls both file streams share, with their failure texts.
// Internal to libs/vantrel/io.
#include <cstdint>
#include <string>

namespace Vantrel::IO::detail {

int open_or_throw(const std::string& path, int flags);
void close_quietly(int fd);
uint64_t seek(int fd, const std::string& path, uint64_t offset);
uint64_t tell(int fd);
uint64_t size(int fd, const std::string& path);
int64_t created_at(int fd, const std::string& path);
int64_t modified_at(int fd, const std::string& path);

}  // namespace Vantrel::IO::detail
