/*
 * Passes an instance's log line to the process log with its name and domain, but only when its
 * flag is enabled.
 */
#include "runtime/instance_log.h"

#include "runtime/debug.h"

void IInstanceLog::Log(LogFlags flag, char const* format, ...)
{
    if (!(logFlags & flag)) return;
    va_list args;
    va_start(args, format);
    debug->appPrintfV(GetAppName(), GetAppDomain(), format, args);
    va_end(args);
}
