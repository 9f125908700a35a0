// korvathene-gateway: the devices of a configuration, bridged to an MQTT
// broker with Home Assistant discovery.
//
//   korvathene-gateway --config FILE          run (as a service or in a terminal)
//   korvathene-gateway --config FILE --check  check the configuration and exit
#include <cstdio>
#include <string>
#include <vector>

#include "gateway/config.h"
#include "gateway/gateway.h"
#include "platform/sys/build_info.h"

namespace {

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: korvathene-gateway --config FILE [--check]\n"
               "       korvathene-gateway --version\n"
               "Bridges the devices of FILE to an MQTT broker, with Home Assistant discovery.\n"
               "  --config FILE   the configuration (see docs/gateway.md)\n"
               "  --check         check the configuration, say what is wrong, and exit\n"
               "  --version       show the version\n"
               "  -h, --help      show this help\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string config;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--config" && i + 1 < argc) {
      config = argv[++i];
    } else if (a == "--check") {
      check = true;
    } else if (a == "--version") {
      std::printf("korvathene-gateway %s\n", ProgramVersion());
      return kGatewayExitOk;
    } else if (a == "--help" || a == "-h") {
      Usage(stdout);
      return kGatewayExitOk;
    } else {
      std::fprintf(stderr, "korvathene-gateway: unexpected argument \"%s\"\n", a.c_str());
      Usage(stderr);
      return kGatewayExitConfig;
    }
  }
  if (config.empty()) {
    Usage(stderr);
    return kGatewayExitConfig;
  }
  if (check) {
    GatewayConfig parsed;
    std::vector<std::string> errors;
    if (!LoadGatewayConfig(config, &parsed, &errors)) {
      for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
      return kGatewayExitConfig;
    }
    std::printf("%s: ok, %zu devices\n", config.c_str(), parsed.devices.size());
    return kGatewayExitOk;
  }
  return RunGateway(config);
}
