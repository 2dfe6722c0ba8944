/*
 * Runs CPUID once, on the first call to CryptoCpu, and caches the result in a static. Callers can
 * overwrite it through the returned reference.
 */
#include "crypto/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

static CryptoCpuFeatures Detect()
{
    unsigned a, b, c, d;
    CryptoCpuFeatures found = {false, false};
    // Without leaf 1 both features stay off.
    if (!__get_cpuid(1, &a, &b, &c, &d)) return found;
    bool const ssse3 = c & bit_SSSE3, sse41 = c & bit_SSE4_1;
    found.aes = c & bit_AES;
    // SHA is reported only when SSSE3 and SSE4.1 are present too.
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) found.sha = (b & bit_SHA) && ssse3 && sse41;
    return found;
}
#else
static CryptoCpuFeatures Detect() { return {false, false}; }
#endif

CryptoCpuFeatures& CryptoCpu()
{
    static CryptoCpuFeatures features = Detect();
    return features;
}
