// The references on the global atoms of the conversation's names: counted,
// and held by the test so that the atoms keep their numbers.
#pragma once

#include <windows.h>

#include "dde_test_texts.h"
#include "owners/kernel.h"

namespace tolvane::testing {

// References on the global atom of that name, counted by deleting them one
// by one; they are added back afterwards.
inline int atomReferences(const char* name) {
  int count = 0;
  for (ATOM atom; count < 1000 && (atom = ::GlobalFindAtomA(name)) != 0; ++count) {
    ::GlobalDeleteAtom(atom);
  }
  for (int i = 0; i < count; ++i) ::GlobalAddAtomA(name);
  return count;
}

// References of our own on the two names' atoms for its lifetime.
struct NameReferences {
  owners::UniqueGlobalAtom application{::GlobalAddAtomA(kApplication)};
  owners::UniqueGlobalAtom topic{::GlobalAddAtomA(kTopic)};
};

}  // namespace tolvane::testing
