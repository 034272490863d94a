// Whether the driver manager defines a data source of a given name.
#pragma once

#include "extension/routines.h"

namespace sablewick {

// Walks SQLDataSources with an environment of its own and appends "true",
// "false", or the "{error}" text of a failed request to text. A failing
// SQL_FETCH_NEXT ends the walk with its error text (it is never repeated).
void findDataSource(const HostServices* host, const char* name, ValueHandle text) noexcept;

}  // namespace sablewick
