#pragma once
// The fixed errors that every layer may raise: an aborted wait, a missing item, a secret that
// cannot be sealed or opened, a record over a size limit, a database that cannot be reached.
#include "internal/service/serviceerror/error.h"

namespace quarvel::serviceerror {

inline const Sentinel ErrAborted{"Aborted"};
inline const Sentinel ErrItemNotFound{"Unable to find the item"};
inline const Sentinel ErrEncryptSecret{"Unable to encrypt a secret"};
inline const Sentinel ErrDecryptSecret{"Unable to decrypt a secret"};
// A record over one of the size limits (service/limits.h); the error's own text names the field.
inline const Sentinel ErrSizeLimitExceeded{"Size limit exceeded"};
// The database cannot be reached or cannot take writes (its server is away, its disk is full): a
// passing state, worth trying again later. The error's own text is the database's message.
inline const Sentinel ErrDatabaseUnavailable{"The database is unavailable"};

}  // namespace quarvel::serviceerror
