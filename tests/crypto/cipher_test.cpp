/*
 * Checks Cipher against published answers for AES in ECB and counter mode, RC4, and single and
 * triple DES, reading records through ReadVectors and comparing hex text. The AES suite runs
 * twice: once with the CPU feature flags as found, once with the AES flag cleared, so both code
 * paths must give the same answers. The death tests show that bad types, bad key lengths, partial
 * AES blocks and operations a type does not offer end the process with a message. Each death body
 * calls LogToStderr before the call expected to die.
 */
#include "crypto/cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "crypto/cpu_features.h"
#include "crypto/vectors.h"
#include "support/stderr_debug.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Runs each AES test with AES-NI allowed and with the table code only.
class AesTest : public testing::TestWithParam<bool> {
protected:
    // CryptoCpu() is assigned through, so it is one shared, writable object. SetUp saves a copy
    // and TearDown writes it back, so a cleared AES flag does not carry into tests that run later.
    void SetUp() override
    {
        saved = CryptoCpu();
        // A false parameter is the "Portable" instantiation named at the end of the suite.
        if (!GetParam()) CryptoCpu().aes = false;
    }
    void TearDown() override { CryptoCpu() = saved; }

    CryptoCpuFeatures saved;
};

// AESVS known answers (GFSbox, KeySbox, VarKey, VarTxt) and multi-block
// messages, both directions, all three key sizes, through Crypt (ECB).
TEST_P(AesTest, EcbKnownAnswersAndMultiBlockMessages)
{
    // "MMT" holds the multi-block messages, and the other four hold one-block known answers. For
    // example, kind "VarKey" with bits "192" reads ECBVarKey192.rsp.
    for (char const* kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"}) {
        for (char const* bits : {"128", "192", "256"}) {
            std::string const file = std::string("ciphers/AES/ECB/ECB") + kind + bits + ".rsp";
            for (auto const& record : ReadVectors(file)) {
                // Any section other than ENCRYPT counts as decryption, and the input and expected
                // fields swap.
                bool const encrypt = record.section == "ENCRYPT";
                Bytes const key = record.Bytes("KEY");
                Bytes const in = record.Bytes(encrypt ? "PLAINTEXT" : "CIPHERTEXT");
                Bytes out(in.size());
                // A fresh Cipher for each record, so no key schedule is left over from the record
                // before.
                Cipher cipher;
                cipher.Init(CIPHER_AES, key.data(), int(key.size()), encrypt);
                // The whole message goes into one Crypt call. Crypt dies on a length that is not a
                // multiple of 16 (see AesCryptNeedsWholeBlocks), so every record's text must
                // consist of whole blocks.
                cipher.Crypt(in.data(), out.data(), int(in.size()));
                EXPECT_EQ(ToHex(out), record.Text(encrypt ? "CIPHERTEXT" : "PLAINTEXT"))
                    << file << " " << record.section << " COUNT " << record.Text("COUNT");
            }
        }
    }
}

// Block transforms one 16-byte block, here with the same buffer as input and output. Only the
// first 16 bytes of each multi-block message are compared.
TEST_P(AesTest, BlockIsOneEcbBlockInPlace)
{
    for (auto const& record : ReadVectors("ciphers/AES/ECB/ECBMMT256.rsp")) {
        bool const encrypt = record.section == "ENCRYPT";
        Bytes const key = record.Bytes("KEY");
        Bytes data = record.Bytes(encrypt ? "PLAINTEXT" : "CIPHERTEXT");
        Bytes const expected = record.Bytes(encrypt ? "CIPHERTEXT" : "PLAINTEXT");
        Cipher cipher;
        cipher.Init(CIPHER_AES, key.data(), int(key.size()), encrypt);
        cipher.Block(data.data(), data.data());
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 16, expected.begin())) << "COUNT " << record.Text("COUNT");
    }
}

// One RFC 3686 case. The ciphertext stays as hex text so it can be compared with ToHex output
// directly.
struct CtrVector {
    Bytes key, counter, plaintext;
    std::string ciphertext;
};

// Reads the 128-, 192- and 256-bit files. The file's IV field is used as the whole initial counter
// block.
std::vector<CtrVector> Rfc3686()
{
    std::vector<CtrVector> vectors;
    for (char const* bits : {"128", "192", "256"})
        for (auto const& r : ReadVectors(std::string("ciphers/AES/CTR/aes-") + bits + "-ctr.txt")) {
            std::string ciphertext = r.Text("CIPHERTEXT");
            // Lowercased so the comparison with ToHex output in the tests cannot fail on letter
            // case alone.
            std::transform(ciphertext.begin(), ciphertext.end(), ciphertext.begin(), ::tolower);
            vectors.push_back({r.Bytes("KEY"), r.Bytes("IV"), r.Bytes("PLAINTEXT"), ciphertext});
        }
    // Nine vectors across the three files are expected. A short count means a file did not read or
    // parse, which would otherwise let the callers pass while looping over nothing.
    EXPECT_EQ(vectors.size(), 9u);
    return vectors;
}

// RFC 3686, the message split in pieces of every size from 1 to 33 bytes so
// that calls end inside, at and past keystream block boundaries. Counter mode
// ignores the direction given to Init.
TEST_P(AesTest, CounterModeSplitAnywhere)
{
    for (auto const& v : Rfc3686()) {
        for (bool encrypt : {true, false}) {
            for (size_t piece = 1; piece <= 33; ++piece) {
                Cipher cipher;
                cipher.Init(CIPHER_AES, v.key.data(), int(v.key.size()), encrypt);
                // The counter is copied for every run because CtrCrypt advances the caller's
                // counter in place.
                Bytes counter = v.counter, out(v.plaintext.size());
                // For example, piece 5 on a 36-byte message calls at offsets 0, 5, …, 35, and the
                // last call is one byte long. Results can only match if unused keystream from a
                // block is kept between calls.
                for (size_t done = 0; done < out.size(); done += piece) {
                    int const len = int(std::min(piece, out.size() - done));
                    // The counter buffer is the only position state the caller passes. The
                    // leftover keystream of a partial block stays inside cipher, which is what
                    // Reset clears in the next test.
                    cipher.CtrCrypt(v.plaintext.data() + done, out.data() + done, len, counter.data());
                }
                EXPECT_EQ(ToHex(out), v.ciphertext) << "piece " << piece;
            }
        }
    }
}

// After a partial block, Reset drops its keystream: the next call starts at
// the counter, which already names the following block.
TEST_P(AesTest, ResetStartsTheNextCounterBlock)
{
    for (auto const& v : Rfc3686()) {
        // A second block is needed to show where output resumes after Reset.
        if (v.plaintext.size() <= 16) continue;
        Cipher cipher;
        cipher.Init(CIPHER_AES, v.key.data(), int(v.key.size()), true);
        Bytes counter = v.counter, out(v.plaintext.size());
        // Five bytes use part of the first keystream block. The counter already names the second
        // block, and eleven keystream bytes remain in cipher.
        cipher.CtrCrypt(v.plaintext.data(), out.data(), 5, counter.data());
        cipher.Reset();
        // Resumes at byte 16. Bytes 5 to 15 of out are never written and stay zero.
        cipher.CtrCrypt(v.plaintext.data() + 16, out.data() + 16, int(out.size() - 16), counter.data());
        std::string const hex = ToHex(out);
        // Ten hex characters are the five bytes of the first call. From hex offset 32 (byte 16)
        // on, output matches only if Reset threw away the eleven leftover bytes instead of using
        // them first.
        EXPECT_EQ(hex.substr(0, 10), v.ciphertext.substr(0, 10));
        EXPECT_EQ(hex.substr(32), v.ciphertext.substr(32));
    }
}

// The published counter-mode messages are at most three blocks long. Longer
// streams are checked against the definition: the XOR with the ECB encryption
// (checked above against NIST's answers) of successive counters, here across
// a carry out of the low 64 bits.
TEST_P(AesTest, CounterModeIsEcbOfSuccessiveCounters)
{
    auto const vectors = Rfc3686();
    ASSERT_FALSE(vectors.empty());
    // Any vector's key works here, because the expected stream is built from the same key.
    Bytes const& key = vectors.back().key;
    // The low 8 bytes hold 0xfffffffffffffff0. After 16 blocks the low 64 bits wrap to zero and
    // carry into byte 7, which becomes 2. The 100 blocks run well past that point.
    Bytes const start = {0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xf0};
    size_t const blocks = 100;
    Bytes data(16 * blocks), out(data.size());
    // The bytes i*7 are cut to 8 bits, so the data varies from byte to byte.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);

    Cipher ctr;
    ctr.Init(CIPHER_AES, key.data(), int(key.size()), true);
    Bytes counter = start;
    // 333 bytes is 20 blocks plus 13 bytes, so most calls end inside a keystream block. 1600 bytes
    // give four full calls and a last call of 268.
    for (size_t done = 0; done < data.size(); done += 333)
        ctr.CtrCrypt(data.data() + done, out.data() + done, int(std::min<size_t>(333, data.size() - done)),
                     counter.data());

    Cipher ecb;
    ecb.Init(CIPHER_AES, key.data(), int(key.size()), true);
    Bytes expected(data.size()), block = start;
    for (size_t b = 0; b < blocks; ++b) {
        // The expected keystream block is the ECB encryption of the current counter, then XORed
        // with the data.
        ecb.Block(block.data(), expected.data() + 16 * b);
        for (int i = 0; i < 16; ++i) expected[16 * b + i] ^= data[16 * b + i];
        // Big-endian increment of all 16 bytes: the carry moves from byte 15 toward byte 0 until a
        // byte does not wrap to zero.
        for (int i = 15; i >= 0; --i)
            if (++block[i] != 0) break;
    }
    EXPECT_EQ(ToHex(out), ToHex(expected));
    // After 100 whole blocks, the caller's counter must name the next unused block, start plus
    // 100, just as the reference counter does.
    EXPECT_EQ(ToHex(counter), ToHex(block));
}

// The parameter becomes the name suffix, so each test appears as …/Native and …/Portable.
INSTANTIATE_TEST_SUITE_P(Aes, AesTest, testing::Values(true, false),
                         [](testing::TestParamInfo<bool> const& info) { return info.param ? "Native" : "Portable"; });

// RFC 6229: for every key length, the keystream at each published offset,
// produced by calls of different sizes (a continuing stream).
TEST(Rc4, Rfc6229KeystreamAtEveryOffset)
{
    // Each RFC 6229 file has two keys. Records are grouped by their KEY text, and each record
    // gives 16 keystream bytes at OFFSET.
    for (char const* bits : {"40", "56", "64", "80", "128", "192", "256"}) {
        std::map<std::string, std::vector<VectorRecord>> byKey;
        for (auto const& record : ReadVectors(std::string("ciphers/ARC4/rfc-6229-") + bits + ".txt"))
            byKey[record.Text("KEY")].push_back(record);
        EXPECT_EQ(byKey.size(), 2u) << bits;
        for (auto const& [keyHex, records] : byKey) {
            Bytes const key = FromHex(keyHex);
            // RC4 is symmetric, so both directions must yield the same stream.
            for (bool encrypt : {true, false}) {
                // Piece 4096 means one call of 4096 bytes, then one of 16. The other sizes cross
                // records' offsets at many alignments.
                for (size_t piece : {1, 5, 7, 16, 4096}) {
                    Cipher cipher;
                    cipher.Init(CIPHER_RC4, key.data(), int(key.size()), encrypt);
                    // Encrypting zeros yields the bare keystream. The extra 16 bytes cover the
                    // bytes at the largest offset, which the ASSERT_LE below guards.
                    Bytes stream(4096 + 16);
                    Bytes const zeros(stream.size());
                    // The same Cipher serves every call, so each call must continue the stream
                    // where the last one stopped.
                    for (size_t done = 0; done < stream.size(); done += piece)
                        cipher.Crypt(zeros.data() + done, stream.data() + done,
                                     int(std::min(piece, stream.size() - done)));
                    for (auto const& record : records) {
                        size_t const offset = std::stoul(record.Text("OFFSET"));
                        ASSERT_LE(offset + 16, stream.size());
                        EXPECT_EQ(ToHex(stream.data() + offset, 16), record.Text("CIPHERTEXT"))
                            << "key " << keyHex << " offset " << offset << " piece " << piece;
                    }
                }
            }
        }
    }
}

// The first published keystream bytes of a key, XORed onto a text in calls
// of 5 and 7 bytes.
TEST(Rc4, CryptXorsTheStreamOntoTheData)
{
    auto const records = ReadVectors("ciphers/ARC4/rfc-6229-128.txt");
    ASSERT_FALSE(records.empty());
    Bytes const key = records[0].Bytes("KEY"), keystream = records[0].Bytes("CIPHERTEXT");
    unsigned char const text[12] = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
    unsigned char out[12];
    Cipher cipher;
    cipher.Init(CIPHER_RC4, key.data(), int(key.size()), true);
    // A call of 5 bytes, then one of 7, check that the keystream carries over between calls.
    cipher.Crypt(text, out, 5);
    cipher.Crypt(text + 5, out + 5, 7);
    // Uses the first 12 of the record's 16 keystream bytes.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], text[i] ^ keystream[i]) << i;
}

// Goes through Block eight bytes at a time, because Crypt is not offered for DES (see
// OperationsTheTypeDoesNotOffer). Trailing bytes short of a block stay zero from the resize.
void DesBlocks(Cipher& cipher, Bytes const& in, Bytes& out)
{
    out.resize(in.size());
    for (size_t done = 0; done + 8 <= in.size(); done += 8) cipher.Block(in.data() + done, out.data() + done);
}

// NIST SP 800-20 known answers (variable key and text, permutation and
// substitution tables), given with one key for all three passes.
TEST(Des, SingleDesKnownAnswers)
{
    for (char const* kind : {"varkey", "vartext", "invperm", "permop", "subtab"}) {
        for (auto const& record : ReadVectors(std::string("ciphers/3DES/ECB/TECB") + kind + ".rsp")) {
            bool const encrypt = record.section == "ENCRYPT";
            // "KEYs" is the field of these files that gives the single key used for all three
            // passes.
            Bytes const key = record.Bytes("KEYs");
            Bytes out;
            Cipher cipher;
            cipher.Init(CIPHER_DES, key.data(), int(key.size()), encrypt);
            DesBlocks(cipher, record.Bytes(encrypt ? "PLAINTEXT" : "CIPHERTEXT"), out);
            EXPECT_EQ(ToHex(out), record.Text(encrypt ? "CIPHERTEXT" : "PLAINTEXT"))
                << kind << " " << record.section << " COUNT " << record.Text("COUNT");
        }
    }
}

// TDES multi-block messages with three keys, and with two where the third
// key repeats the first.
TEST(Des, TripleDesMultiBlockMessages)
{
    size_t twoKeyCases = 0;
    for (char const* file : {"TECBMMT1.rsp", "TECBMMT2.rsp", "TECBMMT3.rsp"}) {
        for (auto const& record : ReadVectors(std::string("ciphers/3DES/ECB/") + file)) {
            bool const encrypt = record.section == "ENCRYPT";
            Bytes const k1 = record.Bytes("KEY1"), k2 = record.Bytes("KEY2"), k3 = record.Bytes("KEY3");
            // The first form is KEY1 followed by KEY2, 16 bytes. Appending KEY3 gives the 24-byte
            // three-key form.
            Bytes key = k1;
            key.insert(key.end(), k2.begin(), k2.end());
            std::vector<Bytes> keys = {key};
            key.insert(key.end(), k3.begin(), k3.end());
            keys.push_back(key);
            // When KEY3 differs, only the 24-byte key is tested. When it equals KEY1, both forms
            // must give the file's answer, which shows a 16-byte key reuses the first key as the
            // third.
            if (k1 != k3) keys.erase(keys.begin());
            else ++twoKeyCases;
            for (auto const& k : keys) {
                Bytes out;
                Cipher cipher;
                cipher.Init(CIPHER_DES, k.data(), int(k.size()), encrypt);
                DesBlocks(cipher, record.Bytes(encrypt ? "PLAINTEXT" : "CIPHERTEXT"), out);
                EXPECT_EQ(ToHex(out), record.Text(encrypt ? "CIPHERTEXT" : "PLAINTEXT"))
                    << file << " " << record.section << " COUNT " << record.Text("COUNT") << " key bytes " << k.size();
            }
        }
    }
    // At least one record must have run the 16-byte form.
    EXPECT_GT(twoKeyCases, 0u);
}

// Seventeen bytes is one block plus one byte.
TEST(CipherDeathTest, AesCryptNeedsWholeBlocks)
{
    EXPECT_DEATH(
        {
            LogToStderr();
            unsigned char const key[16] = {};
            unsigned char data[17] = {};
            Cipher cipher;
            cipher.Init(CIPHER_AES, key, 16, true);
            cipher.Crypt(data, data, 17);
        },
        "Input length is not a multipe of the AES block size of 16 bytes");
}

// Each case has a key length its type rejects, or the type CIPHER_NONE. The 257-byte key buffer
// covers the longest case.
TEST(CipherDeathTest, UnknownTypesAndKeyLengthsAreUnsupported)
{
    struct {
        cipher_t type;
        int keyLen;
    } const cases[] = {{CIPHER_NONE, 16}, {CIPHER_AES, 20}, {CIPHER_AES, 8}, {CIPHER_DES, 7},
                       {CIPHER_DES, 32},  {CIPHER_RC4, 0},  {CIPHER_RC4, 257}};
    for (auto const& c : cases) {
        EXPECT_DEATH(
            {
                LogToStderr();
                unsigned char const key[257] = {};
                Cipher().Init(c.type, key, c.keyLen, true);
            },
            "unsupported cipher")
            << c.type << " " << c.keyLen;
    }
}

// The calls Misuse can make on a Cipher.
enum Operation { BlockCall, CryptCall, CtrCryptCall, ResetCall };

// type CIPHER_NONE: the cipher is never initialised.
void Misuse(cipher_t type, Operation operation)
{
    LogToStderr();
    unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8}, data[16] = {}, counter[16] = {};
    Cipher cipher;
    // Eight key bytes are accepted by both DES and RC4. CIPHER_NONE skips Init, so the operation
    // meets a Cipher that was never set up.
    if (type != CIPHER_NONE) cipher.Init(type, key, 8, true);
    switch (operation) {
    case BlockCall: cipher.Block(data, data); break;
    case CryptCall: cipher.Crypt(data, data, 16); break;
    case CtrCryptCall: cipher.CtrCrypt(data, data, 16, counter); break;
    case ResetCall: cipher.Reset(); break;
    }
}

// DES dies on Crypt, CtrCrypt and Reset, and RC4 dies on Block, CtrCrypt and Reset. An
// uninitialised Cipher dies on Block and on Crypt, all with the same message.
TEST(CipherDeathTest, OperationsTheTypeDoesNotOffer)
{
    struct {
        cipher_t type;
        Operation operation;
    } const cases[] = {{CIPHER_DES, CryptCall}, {CIPHER_DES, CtrCryptCall}, {CIPHER_DES, ResetCall},
                       {CIPHER_RC4, BlockCall}, {CIPHER_RC4, CtrCryptCall}, {CIPHER_RC4, ResetCall},
                       {CIPHER_NONE, BlockCall}, {CIPHER_NONE, CryptCall}};
    for (auto const& c : cases)
        EXPECT_DEATH(Misuse(c.type, c.operation), "Not implemented for cipher") << c.type << " " << c.operation;
}

} // namespace
