#pragma once
// The instruction-set extensions the digests and ciphers may use instead of
// their portable code. Detected on first use; both paths give identical
// results, so tests switch the extensions off to check the portable code too.

struct CryptoCpuFeatures {
    bool aes; // AES-NI
    bool sha; // SHA extensions with the SSSE3/SSE4.1 shuffles they need
};

CryptoCpuFeatures& CryptoCpu();
