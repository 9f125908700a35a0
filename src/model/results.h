// The result codes of the protocol and the control operations: 0 for
// success, small integers for each failure.
#pragma once

constexpr int kOk = 0;
constexpr int kConnectionGone = 6;   // a read failed or the peer closed
constexpr int kRefused = -1;         // session bound, bad type, connect failed
constexpr int kNoSocket = -2;        // no session socket
constexpr int kSendFailed = -3;      // a send failed
constexpr int kNotApplicable = -5;   // wrong type, empty new password, ...
constexpr int kNotInitialised = -6;  // SessionInit not run
constexpr int kKeepAliveUnanswered = -8;
constexpr int kFileNotCreated = -10;
constexpr int kFileNotWritten = -11;  // a received file could not be written
constexpr int kImageNotClickable = 888;
// Decoding errors of our own (input beyond the limits below); reported like
// any other decoder failure.
constexpr int kBadInput = -20;
