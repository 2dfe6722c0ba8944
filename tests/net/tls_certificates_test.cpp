// Self-signed certificates, fingerprints compared with the openssl command's,
// and chain checks against a trust store of the test's own.

#include "net/certificates.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "tls_test_support.h"

namespace {

class CertificatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/tls-certificates-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        log.logFlags = LOG_TLS;
    }
    void TearDown() override
    {
        unsetenv("SSL_CERT_FILE");
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    static unsigned char const* Bytes(std::string const& text)
    {
        return reinterpret_cast<unsigned char const*>(text.data());
    }

    CaptureDebug capture;
    TestLog log;
    std::string folder;
};

TEST_F(CertificatesTest, ANewCertificateIsSelfSignedRSAForLocalhostForTenYears)
{
    time_t before = time(nullptr);
    unsigned long length = 0;
    unsigned char* pem = CreateCertificate(&log, &length, CERTIFICATE_RSA);
    ASSERT_NE(pem, nullptr);
    std::string text(reinterpret_cast<char*>(pem), length);
    EXPECT_EQ(pem[length], 0);
    free(pem);
    EXPECT_EQ(text.find("-----BEGIN CERTIFICATE-----"), 0u);
    EXPECT_NE(text.find("-----END CERTIFICATE-----\n-----BEGIN PRIVATE KEY-----"), std::string::npos);

    BIO* in = BIO_new_mem_buf(text.data(), int(text.size()));
    X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    ASSERT_TRUE(certificate && key);
    char subject[256], issuer[256];
    X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof(subject));
    X509_NAME_oneline(X509_get_issuer_name(certificate), issuer, sizeof(issuer));
    EXPECT_STREQ(subject, "/C=DE/O=quenlix/CN=localhost");
    EXPECT_STREQ(issuer, subject);
    EXPECT_EQ(X509_check_private_key(certificate, key), 1);
    EXPECT_EQ(X509_verify(certificate, key), 1);  // signed with its own key
    EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
    BIGNUM* exponent = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, "e", &exponent), 1);
    EXPECT_EQ(BN_get_word(exponent), 65537u);
    BN_free(exponent);
    EXPECT_EQ(X509_get_signature_nid(certificate), NID_sha256WithRSAEncryption);
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate), X509_get0_notAfter(certificate)), 1);
    EXPECT_EQ(days, 3650);
    EXPECT_EQ(seconds, 0);
    // Valid from its creation on (a time equal to the one compared with counts as earlier).
    time_t justBefore = before - 1, after = time(nullptr);
    EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(certificate), &justBefore), 1);
    EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(certificate), &after), -1);
    // The serial number is the time of creation in milliseconds.
    uint64_t serial = 0;
    ASSERT_EQ(ASN1_INTEGER_get_uint64(&serial, X509_get0_serialNumber(certificate)), 1);
    EXPECT_GE(serial, uint64_t(before) * 1000);
    EXPECT_LE(serial, uint64_t(after + 1) * 1000);
    EVP_PKEY_free(key);
    X509_free(certificate);
}

TEST_F(CertificatesTest, OnlyTheRSATypeMakesACertificate)
{
    unsigned long length = 99;
    EXPECT_EQ(CreateCertificate(&log, &length, certificate_type_t(1)), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(CertificatesTest, FingerprintsAreThoseOfTheOpenSSLCommand)
{
    TestCertificate certificate = CreatedCertificate(folder, "c");
    struct Case {
        fingerprint_t method;
        char const* option;
        unsigned length;
    } const cases[] = {
        {FINGERPRINT_MD5, "-md5", 16},       {FINGERPRINT_SHA1, "-sha1", 20},     {FINGERPRINT_SHA224, "-sha224", 28},
        {FINGERPRINT_SHA256, "-sha256", 32}, {FINGERPRINT_SHA384, "-sha384", 48}, {FINGERPRINT_SHA512, "-sha512", 64},
    };
    for (auto const& c : cases) {
        std::string printed;
        ASSERT_EQ(RunOpenSSL({"x509", "-noout", "-fingerprint", c.option, "-in", certificate.certFile}, &printed), 0);
        std::string expected = printed.substr(printed.find('=') + 1);
        expected.erase(expected.find_last_not_of("\r\n") + 1);
        unsigned char* fingerprint =
            CertificateFingerprint(&log, Bytes(certificate.pem), certificate.pem.size(), c.method);
        ASSERT_NE(fingerprint, nullptr) << c.option;
        EXPECT_EQ(FingerprintLength(c.method), c.length) << c.option;
        EXPECT_EQ(Hex(fingerprint, c.length, ":"), expected) << c.option;
        for (unsigned i = c.length; i < FINGERPRINT_BUFFER_SIZE; i++) EXPECT_EQ(fingerprint[i], 0) << c.option;
        free(fingerprint);
    }
}

TEST_F(CertificatesTest, FingerprintFailuresAreLogged)
{
    TestCertificate certificate = CreatedCertificate(folder, "c");
    std::string const garbage = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
    struct Case {
        std::string const* cert;
        fingerprint_t method;
        char const* logged;
    } const cases[] = {
        {&garbage, FINGERPRINT_SHA256, "OpenSSL::ParseCertificate reading certificate failed: "},
        {&certificate.pem, fingerprint_t(6), "OpenSSL::CertificateFingerprintError unsupported method"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(CertificateFingerprint(&log, Bytes(*c.cert), c.cert->size(), c.method), nullptr) << c.logged;
        EXPECT_TRUE(capture.Contains(c.logged)) << c.logged;
    }
    EXPECT_EQ(FingerprintLength(fingerprint_t(6)), 0u);
}

// Without a certificate the server's own file is read.
TEST_F(CertificatesTest, WithoutACertificateTheServersFileIsFingerprinted)
{
    struct stat file;
    if (stat("/home/root/ssl_cert/server.pem", &file) == 0) GTEST_SKIP() << "this machine has a server certificate";
    EXPECT_EQ(CertificateFingerprint(&log, nullptr, 0, FINGERPRINT_SHA256), nullptr);
    EXPECT_TRUE(capture.Contains("OpenSSL::CertificateFingerprint Error loading cert into memory 2"));
}

// The trust store is the test's root alone, named the way OpenSSL looks for the system's.
TEST_F(CertificatesTest, AChainVerifiesUpToATrustedRoot)
{
    TestChain chain = MakeChain(folder);
    TestCertificate selfSigned = CreatedCertificate(folder, "self");
    ASSERT_EQ(setenv("SSL_CERT_FILE", chain.rootFile.c_str(), 1), 0);
    std::string const leaf = ReadFile(chain.leafFile);
    std::string const key = ReadFile(chain.leafKeyFile);
    std::string const intermediate = ReadFile(chain.intermediateFile);
    struct Case {
        char const* name;
        std::string pem;
        bool valid;
    } const cases[] = {
        {"leaf, key and intermediate", leaf + key + intermediate, true},
        {"intermediate", intermediate, true},
        {"leaf without intermediate", leaf, false},
        {"self-signed", selfSigned.pem, false},
        {"no certificate", "nothing", false},
    };
    for (auto const& c : cases) {
        capture.lines.clear();
        EXPECT_EQ(ValidateCertificate(&log, Bytes(c.pem), c.pem.size()), c.valid) << c.name;
        EXPECT_EQ(capture.Contains("couldn't verify certificate chain"), !c.valid) << c.name;
    }
}

}  // namespace
