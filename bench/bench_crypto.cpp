// SHA-256 and AES-128 counter mode over 64 KiB against OpenSSL's EVP in the
// same run, and the same with the portable code alone (as on a processor
// without the SHA and AES instructions). After the table it prints, for each,
// our processor time over OpenSSL's (processor time, because the machine may
// be shared while the benchmark runs).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "crypto/cipher.h"
#include "crypto/cpu_features.h"
#include "crypto/hash.h"

namespace {

size_t const messageSize = 64 * 1024;
unsigned char const key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                               0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

std::vector<unsigned char> const& Message()
{
    static std::vector<unsigned char> message = [] {
        std::vector<unsigned char> m(messageSize);
        for (size_t i = 0; i < m.size(); ++i) m[i] = uint8_t(i * 31 + 7);
        return m;
    }();
    return message;
}

// Runs the body with the processor extensions allowed or not.
class Extensions {
public:
    explicit Extensions(bool allowed) : saved(CryptoCpu())
    {
        if (!allowed) CryptoCpu() = {false, false};
    }
    ~Extensions() { CryptoCpu() = saved; }

private:
    CryptoCpuFeatures const saved;
};

void Sha256Ours(benchmark::State& state, bool extensions)
{
    Extensions use(extensions);
    unsigned char digest[32];
    for (auto _ : state) {
        hash h;
        h.init(HASH_SHA256);
        h.update(Message().data(), messageSize);
        h.final(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * messageSize));
}

void Sha256OpenSsl(benchmark::State& state)
{
    unsigned char digest[32];
    unsigned length;
    for (auto _ : state) {
        EVP_Digest(Message().data(), messageSize, digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * messageSize));
}

void AesCtrOurs(benchmark::State& state, bool extensions)
{
    Extensions use(extensions);
    std::vector<unsigned char> out(messageSize);
    unsigned char counter[16] = {};
    Cipher cipher;
    cipher.Init(CIPHER_AES, key, sizeof key, true);
    for (auto _ : state) {
        cipher.CtrCrypt(Message().data(), out.data(), int(messageSize), counter);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * messageSize));
}

void AesCtrOpenSsl(benchmark::State& state)
{
    std::vector<unsigned char> out(messageSize);
    unsigned char counter[16] = {};
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_128_ctr(), nullptr, key, counter);
    int written;
    for (auto _ : state) {
        EVP_EncryptUpdate(context, out.data(), &written, Message().data(), int(messageSize));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(int64_t(state.iterations() * messageSize));
}

BENCHMARK_CAPTURE(Sha256Ours, native, true);
BENCHMARK_CAPTURE(Sha256Ours, portable, false);
BENCHMARK(Sha256OpenSsl);
BENCHMARK_CAPTURE(AesCtrOurs, native, true);
BENCHMARK_CAPTURE(AesCtrOurs, portable, false);
BENCHMARK(AesCtrOpenSsl);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"Sha256Ours/native", "Sha256OpenSsl"},
                                    {"Sha256Ours/portable", "Sha256OpenSsl"},
                                    {"AesCtrOurs/native", "AesCtrOpenSsl"},
                                    {"AesCtrOurs/portable", "AesCtrOpenSsl"}});
}
