// The data source's ".resetStatement": a statement of the script writer's
// choice ("discard all", "reset all", "set session ...") run on an entry
// before it goes back to the pool, so that what one caller set on its
// connection does not reach the next.
#pragma once

#include <cstddef>

#include "host_session.h"
#include "pool.h"

namespace sablewick {

// The longest reset statement, in characters.
constexpr std::size_t kMaxResetStatement = 1000;

// Runs the reset statement of the entry's data source on it, on the
// caller's thread, bounded by ".queryTimeout" as statements are, and
// commits what it leaves open. True when the data source has none (a
// setting of another type is none) or it ran. False, with "{error}" lines
// appended, when it could not be read whole, failed or met its time-out:
// the caller then closes the entry, or, when the driver still holds it,
// the lease was let go (abandoned to the driver's thread).
bool resetEntry(const HostSession& session, EntryLease& lease, ValueHandle text);

// The line after a reset statement's failure.
constexpr char kResetFailed[] =
    "{error} The data source's .resetStatement failed after the statement, whose work stands: "
    "the connection was closed.";

}  // namespace sablewick
