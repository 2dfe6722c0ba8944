// Stored password hashes of the platform's users file.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/webserver/password_hash.h"

namespace {

// PBKDF2-HMAC-SHA256 of "correct horse", salt 00..0f, 1000 iterations, from another implementation.
std::string const known =
    "pbkdf2-sha256$1000$000102030405060708090a0b0c0d0e0f$"
    "c914cc4f06cc6e8f46d157e3a1b5aa7abceebb17bb0444cd4c4ac16ca2ae9864";

TEST(PasswordHash, MadeHashChecksOnlyItsPassword)
{
    // The stored text is the algorithm name, iteration count, hex salt and hex hash, separated by
    // dollar signs; new hashes use 100000 iterations and fit in maxLength characters with the
    // terminator.
    char stored[PasswordHash::maxLength];
    ASSERT_TRUE(PasswordHash::Make("s3cret pass", stored));
    EXPECT_EQ(0, strncmp(stored, "pbkdf2-sha256$100000$", 21)) << stored;
    EXPECT_TRUE(PasswordHash::Valid(stored));
    EXPECT_TRUE(PasswordHash::Check("s3cret pass", stored));
    // A password one character short fails, and so do empty and null passwords.
    EXPECT_FALSE(PasswordHash::Check("s3cret pas", stored));
    EXPECT_FALSE(PasswordHash::Check("", stored));
    EXPECT_FALSE(PasswordHash::Check(nullptr, stored));
    // A fresh salt each time: the same password never gives the same text.
    char again[PasswordHash::maxLength];
    ASSERT_TRUE(PasswordHash::Make("s3cret pass", again));
    EXPECT_STRNE(stored, again);
}

TEST(PasswordHash, AgreesWithAnotherImplementation)
{
    // The right password and the same with a trailing blank, checked against a hash computed
    // elsewhere: parsing and digest must both agree with it.
    EXPECT_TRUE(PasswordHash::Check("correct horse", known.c_str()));
    EXPECT_FALSE(PasswordHash::Check("correct horse ", known.c_str()));
}

TEST(PasswordHash, MalformedStoredFormsCheckNothing)
{
    std::string const salt = "000102030405060708090a0b0c0d0e0f";
    std::string const hash = "c914cc4f06cc6e8f46d157e3a1b5aa7abceebb17bb0444cd4c4ac16ca2ae9864";
    // Each form has one defect: another algorithm, 999 or 10000001 iterations, a count with a
    // leading zero or a sign, a short salt, a short or long hash, upper-case hex, a missing
    // separator or a non-hex digit.
    std::string const cases[] = {
        "",
        "pbkdf2-sha1$1000$" + salt + "$" + hash,
        "pbkdf2-sha256$999$" + salt + "$" + hash,         // too few iterations
        "pbkdf2-sha256$10000001$" + salt + "$" + hash,    // so many they would stall the server
        "pbkdf2-sha256$01000$" + salt + "$" + hash,
        "pbkdf2-sha256$-1000$" + salt + "$" + hash,
        "pbkdf2-sha256$1000$" + salt.substr(2) + "$" + hash,
        "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(2),
        "pbkdf2-sha256$1000$" + salt + "$" + hash + "00",
        "pbkdf2-sha256$1000$" + salt + "$C914CC4F06CC6E8F46D157E3A1B5AA7ABCEEBB17BB0444CD4C4AC16CA2AE9864",
        "pbkdf2-sha256$1000$" + salt + hash,
        "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(0, 63) + "g",
    };
    for (std::string const& stored : cases) {
        // Everything else matches the known hash of the right password, so Check can only fail
        // because of the defect.
        EXPECT_FALSE(PasswordHash::Valid(stored.c_str())) << stored;
        EXPECT_FALSE(PasswordHash::Check("correct horse", stored.c_str())) << stored;
    }
    // A null stored form is invalid too.
    EXPECT_FALSE(PasswordHash::Valid(nullptr));
}

}  // namespace
