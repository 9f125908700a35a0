#include "platform/sys/build_info.h"

const char* BuildDateTime() { return __DATE__ ", " __TIME__; }
