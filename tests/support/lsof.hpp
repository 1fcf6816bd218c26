#pragma once

namespace ostrel::testing {

// Most tests never hold a file open, yet install, remove and clean up
// through the in-use check, and a real lsof reads every process's open
// files each time. They ask a stand-in instead that answers as lsof does
// when nothing holds the path: no output. Call once in main, before any
// thread, ahead of the environment's capture.
void answer_lsof_with_none();

// The stand-in again after use_real_lsof, read as a new start would read
// it: each suite of a process that runs several starts as it would alone.
void answer_lsof_with_none_again();

// The real lsof from here on, for every check of this process and of the
// programs it starts: for tests of the in-use check itself. Holding a file
// open (HeldOpen) does this too.
void use_real_lsof();

}  // namespace ostrel::testing
