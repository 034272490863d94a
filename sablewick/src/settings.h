// The per-data-source settings the host database holds, under
// "user.prefs_odbc.datasources.<data source><key>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "host_session.h"

namespace sablewick {

// The setting as a "long"; none when the cell holds anything else.
std::optional<std::int32_t> readSetting(const HostSession& session, const char* dataSource,
                                        const char* key) noexcept;

enum class TextSetting {
  none,      // no "TEXT" in the cell (any other type is ignored)
  read,      // the text is in *out
  unusable,  // longer than the limit, holds a zero byte, or the host would not show it
};

// The setting as a "TEXT" of at most `limit` characters.
TextSetting readTextSetting(const HostSession& session, const char* dataSource, const char* key,
                            std::size_t limit, std::string* out);

}  // namespace sablewick
