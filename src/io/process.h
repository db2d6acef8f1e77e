// What every program does before anything else.
#pragma once

namespace torvin {

// Standard input, output and error that were closed when the program started are opened on
// /dev/null, so that no file the program opens later takes their descriptors (and a message
// meant for standard error lands in an output). A file size limit gives a write error instead of
// ending the process (SIGXFSZ is ignored). Memory freed is kept up to 4 MiB for what the
// program takes next.
void GuardProcess();

} // namespace torvin
