// docs/reference.md against what it describes: the procedures and letters
// of the built libraries' PROCINFO resources, tolvanedll's exports, the
// error texts and host cells the sources can give and read, and the exit
// codes of vessory.exe. The texts come from the sources themselves, so the
// reference cannot drift from the code unnoticed.
//
//   docs_reference_tests SOURCE_DIR   (run from the folder of the DLLs)
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "reference_doc.h"
#include "source_texts.h"
#include "vessory/host.h"

using namespace docs_check;

namespace {

std::string sourceDir;  // the clone, as Wine's programs see it

const char* const kProcedureLibraries[] = {"quillet", "sablewick", "hollin"};
const char* const kAllLibraries[] = {"quillet", "sablewick", "hollin", "tolvanedll"};

const ReferenceDoc& reference() {
  static const ReferenceDoc doc = readReference(sourceDir + "/docs/reference.md");
  return doc;
}

const SourceTexts& extensionTexts() {
  static const SourceTexts texts = readSources(sourceDir + "/extension");
  return texts;
}

const SourceTexts& librarySources(const std::string& library) {
  static std::map<std::string, SourceTexts> cache;
  auto it = cache.find(library);
  if (it == cache.end())
    it = cache.emplace(library, readSources(sourceDir + "/" + library + "/src")).first;
  return it->second;
}

bool isErrorText(const std::string& text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("error") != std::string::npos;
}

// The texts a library can say: its own literals, and the shared routines'
// named texts that its code uses.
std::vector<std::string> libraryTexts(const std::string& library, bool errorsOnly) {
  const SourceTexts& own = librarySources(library);
  std::vector<std::string> out;
  for (const auto& l : own.literals)
    if (!errorsOnly || isErrorText(l)) out.push_back(l);
  for (const auto& [name, text] : extensionTexts().constants)
    if (std::regex_search(own.code, std::regex("\\b" + name + "\\b")) &&
        (!errorsOnly || isErrorText(text)))
      out.push_back(text);
  return out;
}

const LibraryDoc& section(const std::string& library) {
  static const LibraryDoc none;
  const auto it = reference().libraries.find(library);
  return it == reference().libraries.end() ? none : it->second;
}

TEST(Reference, HasASectionForEveryLibrary) {
  for (const char* library : kAllLibraries) {
    SCOPED_TRACE(library);
    EXPECT_FALSE(section(library).text.empty()) << "no \"## " << library << ".dll\" section";
  }
}

// In any order: the reference groups them for the reader.
TEST(Reference, ListsEveryProcedureWithItsLettersAndParameters) {
  for (const char* library : kProcedureLibraries) {
    SCOPED_TRACE(library);
    const vessory::Library lib(std::string(library) + ".dll");
    ASSERT_TRUE(lib.loaded());
    const auto& bytes = lib.procinfoBytes();
    const std::string comment(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
    EXPECT_NE(std::string::npos, section(library).text.find("\"" + comment + "\""))
        << "the first PROCINFO line, quoted: " << comment;
    const auto& built = lib.procedures();
    const auto& documented = section(library).procedures;
    EXPECT_EQ(built.size(), documented.size()) << "procedures in PROCINFO and in the reference";
    for (const auto& b : built) {
      SCOPED_TRACE(b.name);
      const ProcedureDoc* doc = nullptr;
      for (const auto& d : documented)
        if (d.name == b.name) doc = &d;
      if (!doc) {
        ADD_FAILURE() << "in PROCINFO, not in the reference";
        continue;
      }
      EXPECT_EQ(b.letters, doc->letters);
      EXPECT_EQ(b.caption, doc->caption);
      std::string rows;
      for (const auto& l : doc->parameterLetters) rows += l;
      EXPECT_EQ(b.letters.substr(1), rows) << "the parameter table's letters";
    }
  }
  const vessory::Library tolvane("tolvanedll.dll");
  ASSERT_TRUE(tolvane.loaded());
  EXPECT_TRUE(tolvane.procinfoBytes().empty());
  EXPECT_TRUE(tolvane.procedures().empty());
  EXPECT_TRUE(section("tolvanedll").procedures.empty());
}

// Plain exports are listed by name; decorated ones (fnTolvanedll, the
// CTolvanedll assignment) by the name they hold.
TEST(Reference, ListsTolvanedllsExports) {
  const vessory::Library lib("tolvanedll.dll");
  ASSERT_TRUE(lib.loaded());
  const auto& documented = section("tolvanedll").exports;
  const std::set<std::string> listed(documented.begin(), documented.end());
  std::set<std::string> plain;
  for (const auto& name : lib.exportedNames()) {
    SCOPED_TRACE(name);
    if (name[0] != '?') {
      plain.insert(name);
      EXPECT_TRUE(listed.count(name)) << "exported, not in the reference";
      continue;
    }
    bool found = false;
    for (const auto& d : documented) found = found || name.find(d) != std::string::npos;
    EXPECT_TRUE(found) << "a decorated export the reference does not name";
  }
  for (const auto& d : documented) {
    SCOPED_TRACE(d);
    bool found = plain.count(d) > 0;
    for (const auto& name : lib.exportedNames()) found = found || name.find(d) != std::string::npos;
    EXPECT_TRUE(found) << "in the reference, not exported";
  }
}

TEST(Reference, HoldsEveryErrorTextOfTheSources) {
  for (const char* library : kAllLibraries) {
    SCOPED_TRACE(library);
    std::vector<std::string> documented;
    for (const auto& t : section(library).errorTexts) documented.push_back(normaliseDocument(t));
    for (const auto& text : libraryTexts(library, true)) {
      const std::string want = normaliseSource(text);
      bool found = false;
      for (const auto& d : documented) found = found || d.find(want) != std::string::npos;
      EXPECT_TRUE(found) << "the source's text \"" << text
                         << "\" is in no \"| error text |\" table of the section";
    }
  }
}

TEST(Reference, GivesOnlyErrorTextsTheSourcesCanMake) {
  for (const char* library : kAllLibraries) {
    SCOPED_TRACE(library);
    // Any of the shared routines' texts may reach a library's caller
    // through the routines (the export policy's, say).
    std::vector<std::string> pieces;
    for (const auto& t : libraryTexts(library, false)) pieces.push_back(normaliseSource(t));
    for (const auto& [name, t] : extensionTexts().constants) pieces.push_back(normaliseSource(t));
    for (const auto& text : section(library).errorTexts)
      EXPECT_TRUE(composable(normaliseDocument(text), pieces))
          << "\"" << text << "\" is not made of the source's texts and <placeholders>";
  }
}

// Host cells and settings the code names ("user.webBrowser.ddeInst",
// ".maxConnections") are told in the library's section.
TEST(Reference, NamesEveryHostCellTheSourcesUse) {
  static const std::regex cell(R"(^(user\.[A-Za-z_.]+|\.[a-z][A-Za-z]+)$)");
  for (const char* library : kAllLibraries) {
    SCOPED_TRACE(library);
    for (const auto& l : librarySources(library).literals) {
      if (!std::regex_match(l, cell)) continue;
      EXPECT_NE(std::string::npos, section(library).text.find(l)) << l;
    }
  }
}

TEST(Reference, ShowsAnExampleOfEveryProcedure) {
  for (const char* library : kProcedureLibraries) {
    for (const auto& p : section(library).procedures) {
      SCOPED_TRACE(p.name);
      const std::regex use(std::string(library) + "\\.dll " + p.name + "\\b");
      bool found = false;
      for (const auto& e : reference().examples) found = found || std::regex_search(e, use);
      EXPECT_TRUE(found) << "no example calls it";
    }
  }
  bool browser = false;
  for (const auto& e : reference().examples)
    browser = browser || e.find("vessorybrowser.exe") != std::string::npos;
  EXPECT_TRUE(browser) << "no example of tolvanedll with vessorybrowser.exe";
}

TEST(Reference, TablesTheExitCodesOfTheCommandLine) {
  const std::string header = readFile(sourceDir + "/host/cli/exit_codes.h");
  std::vector<int> codes;
  static const std::regex code(R"(kExit\w+ = ([0-9]+),)");
  for (std::sregex_iterator m(header.begin(), header.end(), code), e; m != e; ++m)
    codes.push_back(std::stoi((*m)[1]));
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes, reference().exitCodes);
}

// The comparison rules themselves, on texts whose answer is known.
TEST(ReferenceRules, PlaceholdersAndCompositionMatchAsIntended) {
  EXPECT_EQ(normaliseSource("{error} The %s is longer than %u characters."),
            normaliseDocument("{error} The <what> is longer than <n> characters."));
  EXPECT_EQ(normaliseSource("user.prefs_odbc.datasources.%s%s"),
            normaliseDocument("user.prefs_odbc.datasources.<name>"));
  EXPECT_EQ(normaliseSource("MSG=%s\n"), normaliseDocument("MSG=<message>\\n"));
  EXPECT_NE(normaliseSource("RC=%d"), normaliseDocument("RC=100"));
  const std::vector<std::string> pieces = {normaliseSource("The error code is: %ld. "),
                                           normaliseSource(" COM ERROR!")};
  EXPECT_TRUE(composable(normaliseDocument("<d>The error code is: <n>.  COM ERROR!"), pieces));
  EXPECT_FALSE(composable(normaliseDocument("The error code was: <n>. COM ERROR!"), pieces));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: docs_reference_tests SOURCE_DIR\n");
    return 2;
  }
  sourceDir = argv[1];
  // A Unix path reaches Wine's programs as is: it names the Z: drive.
  if (!sourceDir.empty() && sourceDir[0] == '/') sourceDir = "Z:" + sourceDir;
  return RUN_ALL_TESTS();
}
