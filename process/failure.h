// SPDX-License-Identifier: MIT
#pragma once
// Host failures (a file that cannot be written, a device that vanished) end the program
// through its exit chain, then the message is printed once the terminal is restored.

#include <string>

namespace host {

// Records the message and asks the machine to end the program with `exit_code`.
void Fail(const std::string& message, int exit_code = 2);
// The recorded message, empty when there was none.
const std::string& FailureMessage();
void ClearFailure();

// For a failure the program cannot be ended from (a library that will not return to it): puts
// the terminal back, removes the temporaries being written, ends the encoder, prints the
// message and exits with `exit_code` at once.
[[noreturn]] void FailNow(const std::string& message, int exit_code = 2);

}  // namespace host
