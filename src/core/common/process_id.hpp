// The id of this process without a system call per reading: glibc's getpid
// asks the kernel every time, and the recorders check it on every event.
#pragma once

namespace drelvo::core {

// Refreshed in the child of every fork that runs the fork handlers.
int current_process_id();

}  // namespace drelvo::core
