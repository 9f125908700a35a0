// korvathene-device's TCP side: binds only the address it is given and serves the panel
// to each client that connects.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "common/peer.h"
#include "serve.h"

namespace {

int Connect(const std::string& bound) {
  size_t colon = bound.rfind(':');
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(bound.substr(colon + 1))));
  inet_pton(AF_INET, bound.substr(0, colon).c_str(), &a.sin_addr);
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Sends a hello and returns the message id of the first frame that comes back.
int FirstAnswerToHello(int s) {
  std::string hello = peer::ClientHead(KVT_MSG_HELLO);
  if (::write(s, hello.data(), hello.size()) != ssize_t(hello.size())) return -1;
  uint8_t head[20];
  size_t got = 0;
  while (got < sizeof head) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return -1;
    ssize_t n = ::read(s, head + got, sizeof head - got);
    if (n <= 0) return -1;
    got += static_cast<size_t>(n);
  }
  return head[16] | (head[17] << 8);
}

TEST(ServeTcp, ServesEachClientOnTheLoopbackAddressOnly) {
  int fd = -1;
  std::string bound, error;
  ASSERT_EQ(kvtdev::OpenTcpListener("tcp:0", &fd, &bound, &error), kvtdev::kDevOk) << error;
  EXPECT_EQ(bound.rfind("127.0.0.1:", 0), 0u) << bound;
  std::atomic<bool> stop{false};
  std::thread server(kvtdev::ServeTcp, fd,
                     std::string(KVT_SOURCE_DIR "/examples/panels/minimal.json"),
                     kvtdev::DeviceOptions{}, [&] { return stop.load(); });
  for (int round = 0; round < 2; ++round) {  // a second client after the first has gone
    int s = Connect(bound);
    ASSERT_GE(s, 0);
    EXPECT_EQ(FirstAnswerToHello(s), 2);  // MsgSessionInfo
    ::close(s);
  }
  stop = true;
  server.join();
}

TEST(ServeTcp, BadAddressesAreRefused) {
  for (const char* spec :
       {"tcp:", "tcp:127.0.0.1:", "127.0.0.1:70000", ":5577", "host:port", "udp:"}) {
    int fd = -1;
    std::string bound, error;
    EXPECT_EQ(kvtdev::OpenTcpListener(spec, &fd, &bound, &error), kvtdev::kDevBadArgument) << spec;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
