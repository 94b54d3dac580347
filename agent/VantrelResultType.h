#pragma once
// One answer to a client request: status, message text, optional string
// parameters, and the reply text written to the client. Records are immutable
// once made, so any thread holding a shared_ptr may read them without a lock.
#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel {

class VantrelResultType {
 public:
  // A shared record: no parameters, not transient.
  VantrelResultType(std::uint64_t id, int status, const std::string& format_string);
  // A record made for one reply: carries `params` and is transient.
  VantrelResultType(std::uint64_t id, int status, const std::string& format_string,
                    const std::vector<std::string>& params);

  // The compact JSON reply: {"format_string":...,"params":[...],"status":...}
  // plus one "\n". "params" appears only when `params` is not empty.
  static std::string build_json(int status, const std::string& format_string,
                                const std::vector<std::string>& params);

  const std::uint64_t id;
  const int status;
  const std::string format_string;
  const std::string json;
  const std::vector<std::string> params;
  const bool transient;
};

}  // namespace Vantrel
