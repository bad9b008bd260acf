// The IPC pipeline: one page call from the raw message to its answer, in a fixed order that
// the code below reads top to bottom: the top frame, the size, the decoding, the access check,
// the command look-up, the run, the answer. No step is skipped and none runs out of order, so
// a call that fails one learns nothing about the later ones.
// Immutable once built; route() is called on the main thread (handlers run inside it).
#pragma once

#include <memory>

#include "framework/acl/runtime_authority.hpp"
#include "framework/ipc/command_table.hpp"
#include "framework/ipc/ipc_message.hpp"
#include "framework/ipc/responder.hpp"

namespace fw {

class IpcRouter {
 public:
  // Without an authority every call is refused by the access check.
  IpcRouter(std::shared_ptr<const acl::RuntimeAuthority> authority, CommandTable commands);

  // Routes one call. Every path answers through `responder` exactly once, now or later (a
  // handler that took the call over answers when it is done).
  void route(const IpcMessage& message, std::shared_ptr<Responder> responder) const;

 private:
  std::shared_ptr<const acl::RuntimeAuthority> authority_;
  CommandTable commands_;
};

}  // namespace fw
