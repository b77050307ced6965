#pragma once
// A name (a file's, an option's value) as the program's messages show it: in single quotes,
// with every byte that a terminal could take for a control (C0 and C1 controls, DEL, a byte
// that is not part of valid UTF-8) and the backslash written as a C escape, so that a name
// can never move the cursor, retitle the window or change colours when it is printed.

#include <string>
#include <string_view>

namespace host {

std::string Quoted(std::string_view name);
// A whole message, for stderr: control bytes (but its line breaks) escaped as in Quoted, other
// text as it is; so that a name that reached a message unquoted still cannot act on the terminal.
std::string Printable(std::string_view message);

}  // namespace host
