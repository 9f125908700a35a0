// Byte streams over one file descriptor (a socket or a tty): blocking reads
// and writes that resume after EINTR and never raise SIGPIPE. A connected
// link of any kind (TCP, serial, RFCOMM, the demo device's socket pair) is one
// ByteStream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// One open descriptor. Shared between the session, its receiver and whoever
// opened it; the descriptor is closed when the last holder lets go, so a
// reader never sees its number reused.
struct ByteStream;

// Takes ownership of `fd` (a connected socket or an open tty).
std::shared_ptr<ByteStream> MakeFdStream(int fd);
// Whether `fd` is a socket of `type` (SOCK_STREAM, SOCK_SEQPACKET...) that is
// connected to a peer: not a file, pipe or directory, not a listening socket.
bool IsConnectedSocket(int fd, int type);
// Two connected stream sockets, for tests and the in-process device.
bool MakeStreamPair(std::shared_ptr<ByteStream>* a, std::shared_ptr<ByteStream>* b);

// Reads up to n bytes; blocks until at least one is there. Returns the count,
// 0 at the end of the stream, -1 on error (also after CloseStream).
long StreamRead(ByteStream& stream, void* buffer, size_t n);
// Writes all n bytes. Returns 0, or -1 when the stream failed or is closed.
[[nodiscard]] int StreamWrite(ByteStream& stream, const void* buffer, size_t n);
// Shuts a socket down, so that a reader blocked in it wakes with the end of
// the stream, and refuses further reads and writes. Safe from any thread and
// more than once.
void CloseStream(ByteStream& stream);
bool IsStreamClosed(const ByteStream& stream);
// The descriptor, for polling; -1 once closed.
int StreamFd(const ByteStream& stream);

// Writes what the stream takes now, without waiting: the count written (0
// when it would block), or -1 when the stream failed or is closed.
long StreamWriteSome(ByteStream& stream, const void* buffer, size_t n);
// Waits until a write can make progress: 1, 0 after `timeout_ms`, or -1 when
// the stream failed or is closed.
int StreamWaitWritable(ByteStream& stream, int timeout_ms);
