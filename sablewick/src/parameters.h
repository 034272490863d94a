// Copies of the text parameters the procedures work with. Every fixed
// buffer is a limit on what is accepted: a longer parameter is refused with
// an "{error}" text naming it, never cut (a cut data source or user name
// could reach a different connection than the one asked for).
#pragma once

#include <windows.h>

#include "extension/routines.h"

namespace sablewick {

// Copies parameter index into buffer; when it does not fit, appends
// "{error} The <what> is longer than <capacity - 1> characters." to text.
template <std::size_t N>
bool copyParameter(const ProcCallBlock* block, int index, char (&buffer)[N], const char* what,
                   const HostServices* host, ValueHandle text) noexcept;

bool refuseTooLong(const HostServices* host, ValueHandle text, const char* what,
                   std::size_t limit) noexcept;

// A procedure's copy of a password: every procedure keeps it in one of these,
// which wipes it when the procedure is done with it, on every path out.
template <std::size_t N>
struct SecretText {
  char text[N] = {};
  SecretText() = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { SecureZeroMemory(text, N); }
};

template <std::size_t N>
bool copyParameter(const ProcCallBlock* block, int index, SecretText<N>& secret, const char* what,
                   const HostServices* host, ValueHandle text) noexcept {
  return copyParameter(block, index, secret.text, what, host, text);
}

template <std::size_t N>
bool copyParameter(const ProcCallBlock* block, int index, char (&buffer)[N], const char* what,
                   const HostServices* host, ValueHandle text) noexcept {
  return extension::copyParamInto(block, index, buffer, N) ||
         refuseTooLong(host, text, what, N - 1);
}

}  // namespace sablewick
