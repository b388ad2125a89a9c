#pragma once

namespace kesp::core::os {

// Gives the calling thread its name, as debuggers and process tools show it (best effort).
void name_current_thread(const char* name);

}  // namespace kesp::core::os
