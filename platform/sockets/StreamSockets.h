#pragma once
// The descriptor calls the HTTP service needs to hand libcurl its TCP sockets
// and watch them on the event loop. Every descriptor made here is
// close-on-exec, so a program started meanwhile inherits none of them.
//
// All functions may be called from any thread.

namespace Vantrel::Platform {

// A new TCP stream socket for the address family `family` (AF_INET or
// AF_INET6); -1 on failure.
int open_tcp_socket(int family);

// A second descriptor for what `fd` refers to; -1 on failure.
int duplicate_descriptor(int fd);

// Closes `fd`; -1 is ignored.
void close_socket_descriptor(int fd);

}  // namespace Vantrel::Platform
