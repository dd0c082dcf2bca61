#pragma once

#include <windows.h>

#include <functional>

namespace brenmoor::platform {

// Whether a call failed because another program (a virus scanner, the search indexer, a backup
// tool) has the file open for a moment.
bool held_by_another_program(DWORD error);

// Makes the call (a Win32 call that sets the last error when it returns FALSE) and, while it
// fails because the file is held, makes it again after growing waits, about 1 s in all.
// Returns 0 on success, else the last error.
DWORD retry_while_held(const std::function<BOOL()>& call);

}  // namespace brenmoor::platform
