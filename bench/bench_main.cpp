// The entry of every benchmark program: the toolkit gets the program's
// resources first, as the client's own start-up does.
#include <benchmark/benchmark.h>

#include "resources/resources.h"

int main(int argc, char** argv) {
  InstallResources();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
