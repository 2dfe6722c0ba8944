#include "runtime/assertion.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "runtime/debug.h"

void AssertionFailed(char const* message, char const* function, unsigned line)
{
    if (debug) debug->printf("ASSERT: %s (%s:%u)", message, function, line);
    else fprintf(stderr, "ASSERT: %s (%s:%u)\n", message, function, line);
    sync();
    raise(SIGSEGV);  // leaves a core dump for the crash report of the next start
    abort();
}
