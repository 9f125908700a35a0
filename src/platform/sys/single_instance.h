// One running copy per user. The first copy holds a lock file in the runtime
// folder and listens on a socket beside it; a later copy finds the lock taken,
// asks the running copy through that socket to come forward, and exits.
#pragma once

#include <string>

enum SingleInstanceResult {
  kFirstCopy = 0,         // this copy holds the lock and answers later copies
  kOtherCopyForward = 1,  // another copy runs and has been asked to come forward
  kNoInstance = 2,        // the lock could not be made, or the running copy never answered
  kNoPrivateFolder = 3,   // neither the runtime folder nor the fallback is private to this user
};

struct SingleInstance;

// Called on a helper thread each time a later copy asks this one to come forward.
using ForwardRequest = void (*)(void* context);
// Called on the helper thread, before the forward request, with what a later
// copy handed over (at most kMaxInstanceMessage bytes).
using InstanceMessage = void (*)(void* context, const std::string& message);
constexpr size_t kMaxInstanceMessage = 64 * 1024;

struct SingleInstanceOptions {
  // Where the lock lives; empty: RuntimeFolder(), or FallbackRuntimeFolder()
  // when that is not private to this user.
  std::string folder;
  int rounds = 5;      // attempts before giving up on a silent running copy
  int retry_ms = 500;  // wait before looking for the running copy once more
  // A later copy hands `message` to the running one with its request (empty:
  // none; cut to kMaxInstanceMessage) and calls on_answered with it once the
  // running copy has answered; the running copy gets it in on_message.
  std::string message;
  void (*on_answered)(const std::string& message) = nullptr;
  InstanceMessage on_message = nullptr;
  ForwardRequest on_forward = nullptr;
  void* context = nullptr;
  // Receives the line that says why there is no private folder (standard
  // error when null), for a caller that shows it once its screen is gone.
  std::string* problem = nullptr;
};

// Tries to become the one copy named `name`. On kFirstCopy *instance is set and
// stays valid until ReleaseSingleInstance.
SingleInstanceResult AcquireSingleInstance(const std::string& name,
                                           const SingleInstanceOptions& options,
                                           SingleInstance** instance);
// Stops answering, removes the socket and drops the lock.
void ReleaseSingleInstance(SingleInstance* instance);
