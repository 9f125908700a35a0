// Connecting a device of the configuration: the link is made on a thread of
// its own (a connect waits, up to the link's bound), never on the gateway's.
#pragma once

#include "link/link.h"

// Waits for the link: 0 with *fd (a connected descriptor, close-on-exec), or
// an errno value or a Bluetooth cause (DescribeLinkError says it in words).
int ConnectAddress(const LinkAddress& link, int* fd);
