// What the host reads from each procedure library before it calls anything:
// the PROCINFO resource to the byte, and an export table that holds every
// listed procedure under its plain name, once, and nothing else but the
// entry points a library names for other callers.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "vessory/host.h"

namespace {

struct Descriptor {
  const char* library;
  std::string procinfo;                // the resource's bytes, NULs included
  std::set<std::string> otherExports;  // exported, but not procedures
};

const Descriptor kDescriptors[] = {
    {"quillet.dll",
     std::string("; This is a comment to describe your library\0"
                 "SSSSL       callscript          ;Test Script\0"
                 "IS          shellexplore        ;Explore\0"
                 "IS          shellprint          ;Print\0"
                 "I           shellabout          ;About\0"
                 "SS          resolveshortcutverb ;Resolve Shortcut\0"
                 "\0\0",
                 261),
     {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer"}},
    {"sablewick.dll",
     std::string("; ODBC Dll\0SSSSSL\tInsertBlob\0LSSSSSSS\tExecute\0SSSSSSSS\tReturnText\0"
                 "SS\tDisconnect\0I\tDisconnectAll\0SS\tDSExists\0SSSS\tConnect\0"
                 "S\tConnectionCleaner\0S\tViewConnections\0\0\0",
                 161),
     {}},
    // The procedure line pads the letters to 11 characters and the name to
    // 20, so ";" stands at column 31.
    {"hollin.dll",
     std::string("; This is a comment to describe your library\0"
                 "SSSS       DDEExecute          ;Execute some DDE in a given .exe\0"
                 "\0\0",
                 112),
     {}},
};

TEST(LibraryDescriptors, ProcinfoIsByteExactAndTheExportsAreTheProcedures) {
  for (const Descriptor& d : kDescriptors) {
    SCOPED_TRACE(d.library);
    const vessory::Library library(d.library);
    ASSERT_TRUE(library.loaded());
    const std::vector<std::uint8_t>& bytes = library.procinfoBytes();
    EXPECT_EQ(d.procinfo, std::string(bytes.begin(), bytes.end()));

    const std::vector<std::string> names = library.exportedNames();
    const std::set<std::string> exported(names.begin(), names.end());
    EXPECT_EQ(names.size(), exported.size()) << "an export appears twice";
    std::set<std::string> want = d.otherExports;
    for (const vessory::ProcedureInfo& p : library.procedures()) want.insert(p.name);
    EXPECT_EQ(want, exported) << "no decorated, missing or extra exports";
  }
}

}  // namespace
