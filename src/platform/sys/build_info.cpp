#include "platform/sys/build_info.h"

const char* BuildDateTime() {
  return __DATE__ ", " __TIME__;
}

#ifndef KVT_VERSION
#define KVT_VERSION "0.0.0"
#endif
const char* ProgramVersion() {
  return KVT_VERSION;
}
