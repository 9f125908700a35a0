# Run by `cmake --install`: writes the gateway's service unit naming the
# program where this install puts it (the prefix is the install's own, so a
# copy installed under another --prefix names its own program).
#   KVT_UNIT_SOURCE, KVT_UNIT_OUTPUT, KVT_UNIT_BINDIR (relative to the prefix, or absolute)
file(READ "${KVT_UNIT_SOURCE}" unit)
if(IS_ABSOLUTE "${KVT_UNIT_BINDIR}")
  set(bindir "${KVT_UNIT_BINDIR}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${KVT_UNIT_BINDIR}")
endif()
string(REPLACE "/usr/bin/korvathene-gateway" "${bindir}/korvathene-gateway" unit "${unit}")
file(WRITE "${KVT_UNIT_OUTPUT}" "${unit}")
