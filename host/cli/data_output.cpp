// Printing values with their binary items shown or saved.
#include "data_output.h"

#include <cstdio>
#include <fstream>

namespace vessory_cli {

namespace {

// Files saved by this run so far: one run per process.
unsigned savedFiles = 0;

// The loop variable is unsigned so that bytes from 0x80 up do not shift as negative numbers and
// index outside kDigits: 0xFF gives 15 and 15, "FF".
std::string hexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * bytes.size());
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Takes the host's summary, drops its closing parenthesis and puts the hex digits or the file's
// path in before closing it again.
std::string describeData(const vessory::Host& host, const HostValue& value,
                         const RunOptions& options, std::vector<std::string>& problems) {
  const std::string summary = host.describe(value);
  const std::string all = host.bytesOf(value.contents);
  // The first four bytes are the tag, so contents of 7 bytes carry 3 of data. Anything shorter, or
  // a summary without the closing parenthesis, is printed unchanged.
  if (all.size() < 4 || summary.back() != ')') return summary;
  const std::string bytes = all.substr(4);
  const std::string head = summary.substr(0, summary.size() - 1);
  if (options.dataForm == DataForm::hex) return head + ": " + hexOf(bytes) + ")";
  const std::string& folder = options.saveFolder;
  const bool separated = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
  // The number is used up even if the write fails, so no two items of a run share a name.
  const std::string path =
      folder + (separated ? "" : "/") + "data-" + std::to_string(++savedFiles) + ".bin";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the test below.
  out.close();
  if (!out) {
    problems.push_back("cannot write " + path + " (--save-data)");
    return summary;
  }
  return head + ", saved to " + path + ")";
}

}  // namespace

std::string describeValue(const vessory::Host& host, const HostValue& value,
                          const RunOptions& options, std::vector<std::string>& problems) {
  if (options.dataForm == DataForm::summary) return host.describe(value);
  if (value.typeCode == kTypeData) return describeData(host, value, options, problems);
  // Only real lists are walked here; the recursion then reaches data items at any depth, numbering
  // saved files in printing order.
  if (value.typeCode != kTypeList || !host.isList(value.contents)) return host.describe(value);
  const bool record = host.isRecord(value.contents);
  std::string out = record ? "{" : "[";
  bool first = true;
  for (const vessory::ListEntry& e : host.itemsOf(value.contents)) {
    if (!first) out += ", ";
    first = false;
    if (record) out += e.name + ": ";
    out += describeValue(host, e.value, options, problems);
  }
  return out + (record ? "}" : "]");
}

}  // namespace vessory_cli
