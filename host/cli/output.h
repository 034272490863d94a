// What vessory.exe prints on standard output, as the bytes the host holds or
// readable on a UTF-8 terminal.
#pragma once

#include <string>
#include <string_view>

namespace vessory_cli {

// The host's text is code page 1252 and its line breaks are CRs (sablewick's
// ReturnText and ViewConnections). In terminal form every byte from 0x80 up
// becomes its UTF-8 sequence (the five bytes 1252 leaves undefined become
// U+FFFD) and a CR, LF, CR LF or LF CR becomes one LF; bytes form prints them as
// they are.
enum class OutputForm { bytes, terminal };

// Terminal form when standard output is a console or a terminal, else bytes.
OutputForm defaultOutputForm();

// The terminal form of host bytes.
std::string terminalText(std::string_view bytes);

// Writes text to standard output in the chosen form. Never throws.
void emit(OutputForm form, std::string_view text);

}  // namespace vessory_cli
