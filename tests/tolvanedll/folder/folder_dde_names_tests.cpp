// readFolderDdeNames against the five registry keys, written and put back
// by each test (this program runs in a Wine prefix of its own).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "folder_dde_names.h"
#include "registry_guard.h"

namespace tolvane {
namespace {

using testing::clearDefaultValue;
using testing::deleteKey;
using testing::RegistryGuard;
using testing::setDefaultValue;

// These tests write five registry default values, call readFolderDdeNames and compare the global
// folderDdeNames with what should have been read. The keys are read in the order application,
// topic, open, explore, find, and the result is 1 when reading got to the end and 0 when it
// stopped early. Each name is preset to "before", so a name that still says so was not written.
// The fixture's guards put the registry back after each test.
constexpr const char* kApplicationKey = "Folder\\shell\\open\\ddeexec\\application";
constexpr const char* kTopicKey = "Folder\\shell\\open\\ddeexec\\topic";
constexpr const char* kOpenKey = "Folder\\shell\\open\\ddeexec";
constexpr const char* kExploreKey = "Folder\\shell\\explore\\ddeexec";
constexpr const char* kFindKey = "Directory\\shell\\find\\ddeexec";

// The guards are members, so they are constructed before SetUp writes anything and destroyed after
// TearDown. Their order matters: application and topic are subkeys of the open key, and members
// are destroyed in reverse order of declaration.
class ReadFolderDdeNames : public ::testing::Test {
 protected:
  // Parents first, so that the children are put back before them.
  RegistryGuard open_{kOpenKey};
  RegistryGuard application_{kApplicationKey};
  RegistryGuard topic_{kTopicKey};
  RegistryGuard explore_{kExploreKey};
  RegistryGuard find_{kFindKey};

  // Some tests call this again in the middle to get back to the starting state, so it has to write
  // every key and every name, whatever an earlier step deleted or cleared.
  void SetUp() override {
    ASSERT_TRUE(setDefaultValue(kApplicationKey, "Folders"));
    ASSERT_TRUE(setDefaultValue(kTopicKey, "AppProperties"));
    ASSERT_TRUE(setDefaultValue(kOpenKey, "[ViewFolder(\"%l\", %I, %S)]"));
    ASSERT_TRUE(setDefaultValue(kExploreKey, "[ExploreFolder(\"%l\", %I, %S)]"));
    ASSERT_TRUE(setDefaultValue(kFindKey, "[FindFolder(\"%l\", %I)]"));
    // What an earlier read left behind.
    for (char* name : {folderDdeNames.application, folderDdeNames.topic, folderDdeNames.openCommand,
                       folderDdeNames.exploreCommand, folderDdeNames.findCommand}) {
      std::strcpy(name, "before");
    }
  }
  // folderDdeNames is a global that outlives the test, so it is emptied here to keep these names
  // out of later tests.
  void TearDown() override { std::memset(&folderDdeNames, 0, sizeof folderDdeNames); }

  void expectNames(const char* application, const char* topic, const char* open,
                   const char* explore, const char* find) {
    EXPECT_STREQ(application, folderDdeNames.application);
    EXPECT_STREQ(topic, folderDdeNames.topic);
    EXPECT_STREQ(open, folderDdeNames.openCommand);
    EXPECT_STREQ(explore, folderDdeNames.exploreCommand);
    EXPECT_STREQ(find, folderDdeNames.findCommand);
  }
};

TEST_F(ReadFolderDdeNames, ReadsAllFiveNames) {
  EXPECT_EQ(1, readFolderDdeNames());
  expectNames("Folders", "AppProperties", "ViewFolder", "ExploreFolder", "FindFolder");
}

TEST_F(ReadFolderDdeNames, TakesTheCommandNameBetweenBracketAndParenthesis) {
  struct Case {
    const char* what;
    std::string value;
    const char* name;
  };
  // The name starts after the first [ and ends at the first ( behind it. In "x[a][b(c" that leaves
  // "a][b", since a second bracket has no meaning.
  const Case cases[] = {
      {"no [ gives an empty name", "ExploreFolder(\"%l\")", ""},
      {"no ( runs to the end", "[ExploreFolder", "ExploreFolder"},
      {"text before the first [", "x[a][b(c", "a][b"},
      {"( before the [ is passed over", "(x)[Explore(", "Explore"},
      {"empty value", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(setDefaultValue(kExploreKey, c.value));
    // An empty name is not a failure: the value could be read, so the result is still 1 and the
    // find key is still reached.
    EXPECT_EQ(1, readFolderDdeNames());
    EXPECT_STREQ(c.name, folderDdeNames.exploreCommand);
    EXPECT_STREQ("ViewFolder", folderDdeNames.openCommand);
  }
}

TEST_F(ReadFolderDdeNames, StopsAtTheFirstKeyThatCannotBeOpened) {
  struct Case {
    const char* what;
    const char* missingKey;
    const char* expected[5];
  };
  // Each row keeps the names read before the missing key and leaves "before" from there on. The
  // open key has no row, because application and topic lie under it and it cannot be missing while
  // they exist.
  const Case cases[] = {
      {"application", kApplicationKey, {"before", "before", "before", "before", "before"}},
      {"topic", kTopicKey, {"Folders", "before", "before", "before", "before"}},
      {"explore", kExploreKey, {"Folders", "AppProperties", "ViewFolder", "before", "before"}},
      {"find", kFindKey, {"Folders", "AppProperties", "ViewFolder", "ExploreFolder", "before"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Recreates the key that the previous row deleted and sets the names back to "before";
    // otherwise reading would stop at the earlier row's key.
    SetUp();
    ASSERT_TRUE(deleteKey(c.missingKey));
    EXPECT_EQ(0, readFolderDdeNames());
    expectNames(c.expected[0], c.expected[1], c.expected[2], c.expected[3], c.expected[4]);
  }
}

TEST_F(ReadFolderDdeNames, AKeyWithoutValueKeepsItsNameOrStopsAtACommand) {
  // application and topic without a value: their names stay, reading goes on.
  ASSERT_TRUE(clearDefaultValue(kApplicationKey));
  ASSERT_TRUE(clearDefaultValue(kTopicKey));
  EXPECT_EQ(1, readFolderDdeNames());
  expectNames("before", "before", "ViewFolder", "ExploreFolder", "FindFolder");

  // Gives application and topic their values again, so that the open key is the only one without a
  // value.
  SetUp();
  ASSERT_TRUE(clearDefaultValue(kOpenKey));
  EXPECT_EQ(0, readFolderDdeNames());
  // Unlike application and topic, a command key without a value ends the reading, so explore and
  // find are not reached although their values are there.
  expectNames("Folders", "AppProperties", "before", "before", "before");
}

TEST_F(ReadFolderDdeNames, KeepsEveryNameInsideItsBuffer) {
  // 259 characters and the terminator fill the buffer exactly.
  const std::string longest(259, 'a');
  ASSERT_TRUE(setDefaultValue(kApplicationKey, longest));
  // A binary value brings no terminator.
  ASSERT_TRUE(setDefaultValue(kTopicKey, std::string(260, 't'), REG_BINARY));
  // The bracket and 258 letters make 259 bytes with neither a ( nor a terminator, so the name may
  // end only where the data ends.
  ASSERT_TRUE(setDefaultValue(kExploreKey, "[" + std::string(258, 'e'), REG_BINARY));
  ASSERT_TRUE(setDefaultValue(kFindKey, "[Find(", REG_BINARY));
  EXPECT_EQ(1, readFolderDdeNames());
  EXPECT_EQ(longest, folderDdeNames.application);
  EXPECT_EQ(std::string(259, 't'), folderDdeNames.topic);
  EXPECT_EQ(std::string(258, 'e'), folderDdeNames.exploreCommand);
  EXPECT_STREQ("Find", folderDdeNames.findCommand);

  // A value longer than the buffer cannot be read.
  ASSERT_TRUE(setDefaultValue(kApplicationKey, std::string(300, 'b')));
  ASSERT_TRUE(setDefaultValue(kOpenKey, "[" + std::string(300, 'o')));
  EXPECT_EQ(0, readFolderDdeNames());
  // The 300 characters must not reach the buffer even in part; the name from the earlier read
  // stays whole.
  EXPECT_EQ(longest, folderDdeNames.application);
}

}  // namespace
}  // namespace tolvane
