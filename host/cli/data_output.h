// Values as vessory.exe prints them: the host's one-line picture, with
// "data" items (binary values) summed up, in hex, or saved to files.
#pragma once

#include <string>
#include <vector>

#include "call_line.h"
#include "vessory/host.h"

namespace vessory_cli {

// As Host::describe, but a "data" item as the form chosen: summary
// data(????,3 bytes); hex data(????,3 bytes: 00FF41); saved
// data(????,3 bytes, saved to DIR/data-1.bin), the files numbered from 1
// in the order the run prints them. A file that cannot be written is told
// in problems (the item is then shown as a summary).
std::string describeValue(const vessory::Host& host, const HostValue& value,
                          const RunOptions& options, std::vector<std::string>& problems);

}  // namespace vessory_cli
