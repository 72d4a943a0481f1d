// A program started with standard input, output or error closed (`prog >&-`) would hand those
// numbers to the next files it opens, and what it prints for the person would go into its log or
// a file it is writing. hold_standard_streams() takes each closed one with /dev/null opened the
// other way round (input for writing, output and error for reading): no file gets the number, and
// reading or writing it still fails as on a closed stream, so the program can tell that nothing
// arrived. Every program calls it first thing in main, before it opens a file.
#pragma once

namespace platform {

void hold_standard_streams();

}  // namespace platform
