#pragma once
// Typed service errors: each carries its cause and is recognised by its type.
#include "internal/service/serviceerror/error.h"

namespace quarvel::serviceerror {

class ErrNotSendableNotification : public Error {
 public:
  explicit ErrNotSendableNotification(const std::exception_ptr& cause)
      : Error("Unable to send notification: " + ErrorText(cause), cause) {}
};

class ErrNotPingableDatabase : public Error {
 public:
  explicit ErrNotPingableDatabase(const std::exception_ptr& cause)
      : Error("Unable to ping database: " + ErrorText(cause), cause) {}
};

class ErrNotPingableNode : public Error {
 public:
  explicit ErrNotPingableNode(const std::exception_ptr& cause) : Error("Unable to ping node: " + ErrorText(cause), cause) {}
};

}  // namespace quarvel::serviceerror
