#pragma once
// The program's start as the operating system hands it over: its arguments in UTF-8, and standard
// streams that reach whoever started it.
#include <string>
#include <vector>

namespace platform {

// The command line's words after the program's name, in UTF-8. Windows hands `main` its arguments
// in the ANSI code page, so the backend reads them again from the wide command line there.
std::vector<std::string> programArguments(int argc, char** argv);

// A Windows program of the graphical subsystem starts without a console: when the program that
// started it gave it standard handles (pipes or files), the C library already writes to them;
// when it was started from a console window without them, this attaches that console, so that
// messages and the help text are seen there. Does nothing on Linux.
void attachStandardStreams();

}  // namespace platform
