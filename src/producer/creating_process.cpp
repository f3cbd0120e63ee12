// The server's guard against being used by a forked child of its creator.
#include "platform/process_identity.h"
#include "producer/server.h"

namespace vorn {

bool Server::in_creating_process() {
  const ProcessId caller = current_process_id();
  if (caller == creator_pid_) return true;
  return last_error_.set(fail(ErrorCode::kServerOfAnotherProcess, creator_pid_, caller));
}

}  // namespace vorn
