#include <pthread.h>

#include "core/os/thread_name.hpp"

namespace kesp::core::os {

// Linux keeps 15 characters of a thread name; ours are shorter.
void name_current_thread(const char* name) { (void)::pthread_setname_np(::pthread_self(), name); }

}  // namespace kesp::core::os
