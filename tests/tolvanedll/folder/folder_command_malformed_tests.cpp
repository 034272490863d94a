// parseFolderCommand and its scans on texts that are malformed in every
// way, each ending at a no-access page.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "folder_command.h"
#include "folder_command_parse.h"
#include "guarded_text.h"

namespace tolvane {
namespace {

using testing::GuardedText;
using testing::parse;
using testing::shellNames;

// Random texts made of the characters and numbers that the scans look for.
// Every number is small or negative, so that as an address it names memory
// that is never mapped and as a handle it names no shared block.
std::string randomCommandText(std::mt19937& random) {
  static const char* const pieces[] = {"[",     "]",    "(",          ")",          "\"",
                                       "\"",    ",",    ",",          ",",          ":",
                                       ":",     " ",    "ViewFolder", "FindFolder", "exploreFOLDER",
                                       "C:\\",  "\x81", "\xe4",       "\xff",       "\x01",
                                       "x",     "%",    "0",          "1",          "7",
                                       "65535", "-5",   "-",          "+",          "+-",
                                       "13"};
  const size_t count = random() % 40;
  std::string text = (random() % 2) ? "[ViewFolder(" : "";
  bool lastWasNumber = false;
  for (size_t i = 0; i < count; ++i) {
    std::string piece = pieces[random() % std::size(pieces)];
    const bool number = piece.find_first_of("0123456789+-") != std::string::npos;
    // Two number pieces side by side would make one long number.
    if (number && lastWasNumber) text += ' ';
    text += piece;
    lastWasNumber = number;
  }
  return text;
}

TEST(ParseFolderCommand, MalformedTextsNeverReadPastTheirEnd) {
  std::mt19937 random(20260101);
  const FolderDdeNames names = shellNames();
  for (int round = 0; round < 3000; ++round) {
    const std::string sample = randomCommandText(random);
    SCOPED_TRACE(sample);
    {
      GuardedText text(sample);
      const FolderCommand command = parse(text.get(), names);
      ASSERT_LT(std::strlen(command.path), sizeof command.path);
      if (command.kind == FolderCommandKind::none) {
        ASSERT_EQ(0, command.show);
      }
    }
    {
      GuardedText text(sample, /*terminate=*/false);
      parseFolderCommand(text.get(), sample.size(), names);
    }
    // The scans themselves, each on a copy that ends at a no-access page.
    {
      GuardedText text(sample);
      folder_scan::kind(text.get(), names);
    }
    {
      GuardedText text(sample);
      char path[kFixedTextBytes];
      folder_scan::path(text.get(), path);
    }
    {
      GuardedText text(sample);
      folder_scan::listField(text.get());
    }
    {
      GuardedText text(sample);
      folder_scan::show(text.get());
    }
  }
}

}  // namespace
}  // namespace tolvane
