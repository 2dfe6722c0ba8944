// NTLM messages against the published example of NTLMv2 authentication
// (user "User", domain "Domain", password "Password", server challenge
// 0123456789abcdef, client challenge aa * 8, time 0, target information
// NbDomainName "Domain" and NbComputerName "Server"), whose NTProofStr and
// LMv2 response Debian's ntlm-auth computes alike.

#include <gtest/gtest.h>

#include <cstring>

#include "http/ntlm.h"

namespace {

std::vector<uint8_t> Bytes(char const* hex)
{
    std::vector<uint8_t> out;
    for (; hex[0] && hex[1]; hex += 2) out.push_back(uint8_t(std::stoul(std::string(hex, 2), nullptr, 16)));
    return out;
}

std::string Hex(uint8_t const* data, size_t length)
{
    std::string out;
    char byte[3];
    for (size_t i = 0; i < length; i++) {
        snprintf(byte, sizeof(byte), "%02x", data[i]);
        out += byte;
    }
    return out;
}

uint32_t Get32(std::vector<uint8_t> const& m, size_t at)
{
    return m[at] | m[at + 1] << 8 | m[at + 2] << 16 | uint32_t(m[at + 3]) << 24;
}

std::vector<uint8_t> Field(std::vector<uint8_t> const& message, size_t at)
{
    size_t length = message[at] | message[at + 1] << 8;
    size_t offset = Get32(message, at + 4);
    return std::vector<uint8_t>(message.begin() + long(offset), message.begin() + long(offset + length));
}

// A CHALLENGE message with the example's values.
std::vector<uint8_t> Challenge()
{
    std::vector<uint8_t> info = Bytes("02000c0044006f006d00610069006e0001000c00530065007200760065007200"
                                      "00000000");
    std::vector<uint8_t> message = Bytes("4e544c4d53535000"  // signature
                                         "02000000"          // type 2
                                         "0c000c0030000000"  // target name "Server" at 48
                                         "338202e2"          // flags, Unicode among them
                                         "0123456789abcdef"  // server challenge
                                         "0000000000000000");
    std::vector<uint8_t> fields = {uint8_t(info.size()), 0, uint8_t(info.size()), 0, 60, 0, 0, 0};
    message.insert(message.end(), fields.begin(), fields.end());
    std::vector<uint8_t> name = Bytes("530065007200760065007200");
    message.insert(message.end(), name.begin(), name.end());
    message.insert(message.end(), info.begin(), info.end());
    return message;
}

}  // namespace

TEST(Ntlm, NegotiateMessage)
{
    std::vector<uint8_t> message = Ntlm::NegotiateMessage();
    ASSERT_EQ(message.size(), 32u);
    EXPECT_EQ(memcmp(message.data(), "NTLMSSP\0\1\0\0\0", 12), 0);
    EXPECT_TRUE(Get32(message, 12) & 0x200);  // NTLM
}

TEST(Ntlm, AuthenticateMessageCarriesThePublishedResponses)
{
    std::vector<uint8_t> challengeMessage = Challenge();
    NtlmChallenge challenge;
    ASSERT_TRUE(Ntlm::ParseChallenge(challengeMessage.data(), challengeMessage.size(), challenge));
    EXPECT_EQ(Hex(challenge.serverChallenge, 8), "0123456789abcdef");
    EXPECT_FALSE(challenge.hasTimestamp);
    uint8_t const client[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
    std::vector<uint8_t> message = Ntlm::AuthenticateMessage(challenge, "Domain\\User", "Password", client, 0);
    EXPECT_EQ(memcmp(message.data(), "NTLMSSP\0\3\0\0\0", 12), 0);
    std::vector<uint8_t> lm = Field(message, 12), nt = Field(message, 20);
    EXPECT_EQ(Hex(lm.data(), lm.size()), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    ASSERT_GE(nt.size(), 16u);
    EXPECT_EQ(Hex(nt.data(), 16), "68cd0ab851e51c96aabc927bebef6a1c");
    std::vector<uint8_t> domain = Field(message, 28), user = Field(message, 36);
    EXPECT_EQ(std::string(domain.begin(), domain.end()), std::string("D\0o\0m\0a\0i\0n\0", 12));
    EXPECT_EQ(std::string(user.begin(), user.end()), std::string("U\0s\0e\0r\0", 8));
}

// With the server's time in the target information, the blob carries it and
// the LMv2 response is left empty.
TEST(Ntlm, ServerTimeIsUsed)
{
    std::vector<uint8_t> message = Challenge();
    std::vector<uint8_t> info = Bytes("07000800" "0102030405060708" "00000000");
    message.resize(message.size() - 36);  // drop the old target information
    message[40] = message[42] = uint8_t(info.size());
    message.insert(message.end(), info.begin(), info.end());
    NtlmChallenge challenge;
    ASSERT_TRUE(Ntlm::ParseChallenge(message.data(), message.size(), challenge));
    ASSERT_TRUE(challenge.hasTimestamp);
    uint8_t const client[8] = {};
    std::vector<uint8_t> authenticate = Ntlm::AuthenticateMessage(challenge, "User", "Password", client, 99);
    std::vector<uint8_t> lm = Field(authenticate, 12), nt = Field(authenticate, 20);
    EXPECT_EQ(lm, std::vector<uint8_t>(24, 0));
    EXPECT_EQ(Hex(nt.data() + 24, 8), "0102030405060708");
}

TEST(Ntlm, MalformedChallengesAreRefused)
{
    std::vector<uint8_t> const good = Challenge();
    auto with = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> changed = good;
        std::copy(bytes.begin(), bytes.end(), changed.begin() + long(at));
        return changed;
    };
    struct {
        char const* what;
        std::vector<uint8_t> message;
    } const cases[] = {
        {"empty", {}},
        {"short", std::vector<uint8_t>(good.begin(), good.begin() + 31)},
        {"signature", with(0, {'X'})},
        {"type 3", with(8, {3})},
        {"target name outside", with(16, {0xf0})},
        {"target name too long", with(12, {0xff, 0xff})},
        {"target information outside", with(44, {0xff, 0xff, 0xff, 0x7f})},
        {"target information too long", with(40, {0xff, 0x00})},
        {"AV pair past its field", with(62, {0xff})},
        {"no end of the AV pairs", with(40, {32})},
    };
    for (auto const& test : cases) {
        NtlmChallenge challenge;
        EXPECT_FALSE(Ntlm::ParseChallenge(test.message.data(), test.message.size(), challenge)) << test.what;
    }
    NtlmChallenge challenge;
    std::vector<uint8_t> old(good.begin(), good.begin() + 32);  // no target information fields at all
    old[12] = old[14] = 0;
    EXPECT_TRUE(Ntlm::ParseChallenge(old.data(), old.size(), challenge));
    EXPECT_TRUE(challenge.targetInfo.empty());
}
