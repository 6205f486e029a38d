#pragma once
// The fixed errors that every layer may raise: an aborted wait, a missing item, a secret that
// cannot be sealed or opened, a record over a size limit.
#include "internal/service/serviceerror/error.h"

namespace quarvel::serviceerror {

inline const Sentinel ErrAborted{"Aborted"};
inline const Sentinel ErrItemNotFound{"Unable to find the item"};
inline const Sentinel ErrEncryptSecret{"Unable to encrypt a secret"};
inline const Sentinel ErrDecryptSecret{"Unable to decrypt a secret"};
// A record over one of the size limits (service/limits.h); the error's own text names the field.
inline const Sentinel ErrSizeLimitExceeded{"Size limit exceeded"};

}  // namespace quarvel::serviceerror
