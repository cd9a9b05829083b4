#pragma once
// Small socket helpers shared by the two ends.
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace ipc::socket {

/// poll for `events` until `deadline`: > 0 ready (or hung up), 0 timed out, < 0 failed.
int waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline);

/// Writes every byte with MSG_NOSIGNAL on a blocking socket; false when the peer is gone.
bool writeAll(int fd, const std::vector<uint8_t>& bytes);

} // namespace ipc::socket
