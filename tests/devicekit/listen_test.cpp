// The two programs a device maker starts first, the library's Linux example and the
// simulated device, take the same listen addresses and say why a listen failed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/child.h"

namespace {

struct Program {
  std::vector<std::string> argv;  // before --listen
  std::string ready;              // how its first line begins once it listens
};

std::vector<Program> Programs() {
  return {
      {{DK_LINUX_EXAMPLE}, "listening on "},
      {{KVT_DEVICE_PROGRAM, KVT_SOURCE_DIR "/examples/panels/minimal.json", "--quiet"},
       "korvathene-device: listening on tcp:"},
  };
}

std::vector<std::string> With(std::vector<std::string> argv, const std::string& listen) {
  argv.push_back("--listen");
  argv.push_back(listen);
  return argv;
}

// A port that a socket of this test listens on.
struct TakenPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  TakenPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
  }
  ~TakenPort() { ::close(fd); }
};

TEST(ListenAddresses, BothProgramsTakeTheSameSpellingsAndSayWhyAListenFailed) {
  TakenPort taken;
  ASSERT_GT(taken.port, 0);
  const std::string busy = "127.0.0.1:" + std::to_string(taken.port);
  for (const Program& program : Programs()) {
    SCOPED_TRACE(program.argv[0]);
    for (const char* spelling : {"127.0.0.1:0", "tcp:127.0.0.1:0", "tcp:0", "0"}) {
      Child child;
      ASSERT_TRUE(child.Start(With(program.argv, spelling), 10000)) << spelling;
      EXPECT_EQ(child.first_line.rfind(program.ready + "127.0.0.1:", 0), 0u)
          << spelling << ": " << child.first_line;
    }
    struct Failure {
      std::string listen;
      int status;
      std::string why;
    };
    const Failure failures[] = {
        {busy, 1,
         "cannot listen on " + busy + ": Address already in use (another program listens on port " +
             std::to_string(taken.port) + ")"},
        {"tcp:" + busy, 1, "Address already in use"},
        {"127.0.0.1:70000", 2,
         "cannot listen on 127.0.0.1:70000: expected [tcp:][HOST:]PORT with a port from 0 to "
         "65535"},
        {"tcp:127.0.0.1:", 2, "expected [tcp:][HOST:]PORT"},
        {"192.0.2.1:5000", 1, "(192.0.2.1 is not an address of this machine)"},
    };
    for (const Failure& f : failures) {
      Child child;
      EXPECT_FALSE(child.Start(With(program.argv, f.listen), 10000)) << child.first_line;
      EXPECT_EQ(child.Exit(10000), f.status) << f.listen;
      EXPECT_NE(child.Errors().find(f.why), std::string::npos)
          << f.listen << ": " << child.Errors();
    }
    Child help;
    ASSERT_TRUE(help.Start({program.argv[0], "--help"}, 10000));
    EXPECT_EQ(help.first_line.rfind("usage: ", 0), 0u) << help.first_line;
    EXPECT_EQ(help.Exit(10000), 0);
  }
}

}  // namespace
