#include "http/ntlm.h"

#include <cstring>
#include <ctime>

#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "util/str.h"

namespace {

uint8_t const signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

enum : uint32_t {
    NEGOTIATE_UNICODE = 0x1,
    NEGOTIATE_OEM = 0x2,
    REQUEST_TARGET = 0x4,
    NEGOTIATE_NTLM = 0x200,
    NEGOTIATE_ALWAYS_SIGN = 0x8000,
    NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x80000,
    NEGOTIATE_TARGET_INFO = 0x800000,
    NEGOTIATE_128 = 0x20000000,
    NEGOTIATE_56 = 0x80000000,
};

size_t const challengeFixed = 32;    // signature, type, target name fields, flags, challenge
size_t const targetInfoFields = 40;  // after the 8 reserved bytes
size_t const authenticateHeader = 64;
uint16_t const avEol = 0;
uint16_t const avTimestamp = 7;

uint16_t Get16(uint8_t const* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t Get32(uint8_t const* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put16(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    out[at] = uint8_t(value);
    out[at + 1] = uint8_t(value >> 8);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    Put16(out, at, value);
    Put16(out, at + 2, value >> 16);
}

// A field descriptor (length, maximum length, offset) of a message of
// `length` bytes, with its data inside the message.
bool Field(uint8_t const* data, size_t length, size_t at, size_t& offset, size_t& size)
{
    if (at + 8 > length) return false;
    size = Get16(data + at);
    offset = Get32(data + at + 4);
    return !size || (offset <= length && size <= length - offset);
}

// The AV pairs must end with MsvAvEOL inside the field.
bool ReadTargetInfo(NtlmChallenge& challenge)
{
    std::vector<uint8_t> const& info = challenge.targetInfo;
    size_t at = 0;
    while (at + 4 <= info.size()) {
        uint16_t id = Get16(&info[at]);
        size_t size = Get16(&info[at + 2]);
        at += 4;
        if (size > info.size() - at) return false;
        if (id == avEol) return true;
        if (id == avTimestamp && size == 8) {
            challenge.hasTimestamp = true;
            memcpy(challenge.timestamp, &info[at], 8);
        }
        at += size;
    }
    return false;
}

// UTF-8 to UTF-16LE; `upper` with the upper case of each character.
std::vector<uint8_t> Utf16(std::string const& text, bool upper)
{
    std::vector<uint8_t> out;
    auto unit = [&](unsigned u) {
        out.push_back(uint8_t(u));
        out.push_back(uint8_t(u >> 8));
    };
    char const* p = text.c_str();
    while (unsigned c = str::ucs4_char(p)) {
        if (upper) c = str::chr2upr(c);
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

std::vector<uint8_t> Text(std::string const& text, bool unicode)
{
    return unicode ? Utf16(text, false) : std::vector<uint8_t>(text.begin(), text.end());
}

void NtOwfV2(std::string const& user, std::string const& domain, std::string const& password, uint8_t key[16])
{
    std::vector<uint8_t> secret = Utf16(password, false);
    hash md4;
    md4.init(HASH_MD4);
    md4.update(secret.data(), secret.size());
    uint8_t ntHash[16];
    md4.final(ntHash);
    std::vector<uint8_t> identity = Utf16(user, true);
    std::vector<uint8_t> domainText = Utf16(domain, false);
    identity.insert(identity.end(), domainText.begin(), domainText.end());
    hmac mac;
    mac.init(HASH_MD5, ntHash, sizeof(ntHash));
    mac.update(identity.data(), identity.size());
    mac.final(key);
}

void HmacMd5(uint8_t const key[16], uint8_t const* first, size_t firstLength, uint8_t const* second,
             size_t secondLength, uint8_t out[16])
{
    hmac mac;
    mac.init(HASH_MD5, key, 16);
    mac.update(first, firstLength);
    mac.update(second, secondLength);
    mac.final(out);
}

// The NTLMv2 client challenge structure the NT response proves.
std::vector<uint8_t> Blob(NtlmChallenge const& challenge, uint8_t const clientChallenge[8], uint64_t filetime)
{
    std::vector<uint8_t> blob(28, 0);
    blob[0] = blob[1] = 1;
    if (challenge.hasTimestamp) {
        memcpy(&blob[8], challenge.timestamp, 8);
    } else {
        Put32(blob, 8, uint32_t(filetime));
        Put32(blob, 12, uint32_t(filetime >> 32));
    }
    memcpy(&blob[16], clientChallenge, 8);
    std::vector<uint8_t> info = challenge.targetInfo;
    if (info.empty()) info.assign(4, 0);  // MsvAvEOL alone
    blob.insert(blob.end(), info.begin(), info.end());
    blob.insert(blob.end(), 4, 0);
    return blob;
}

}  // namespace

std::vector<uint8_t> Ntlm::NegotiateMessage()
{
    std::vector<uint8_t> message(32, 0);
    memcpy(message.data(), signature, 8);
    Put32(message, 8, 1);
    Put32(message, 12,
          NEGOTIATE_UNICODE | NEGOTIATE_OEM | REQUEST_TARGET | NEGOTIATE_NTLM | NEGOTIATE_ALWAYS_SIGN |
              NEGOTIATE_EXTENDED_SESSIONSECURITY | NEGOTIATE_128 | NEGOTIATE_56);
    return message;
}

bool Ntlm::ParseChallenge(uint8_t const* data, size_t length, NtlmChallenge& challenge)
{
    challenge = NtlmChallenge();
    size_t offset, size;
    if (!data || length < challengeFixed || memcmp(data, signature, 8) != 0 || Get32(data + 8) != 2) return false;
    if (!Field(data, length, 12, offset, size)) return false;  // the target name, not used
    challenge.flags = Get32(data + 20);
    memcpy(challenge.serverChallenge, data + 24, 8);
    if (length < targetInfoFields + 8) return true;  // an old server: no target information
    if (!Field(data, length, targetInfoFields, offset, size)) return false;
    if (!size) return true;
    challenge.targetInfo.assign(data + offset, data + offset + size);
    return ReadTargetInfo(challenge);
}

std::vector<uint8_t> Ntlm::AuthenticateMessage(NtlmChallenge const& challenge, std::string const& user,
                                               std::string const& password, uint8_t const clientChallenge[8],
                                               uint64_t filetime)
{
    size_t backslash = user.find('\\');
    std::string domain = backslash == std::string::npos ? "" : user.substr(0, backslash);
    std::string name = backslash == std::string::npos ? user : user.substr(backslash + 1);
    uint8_t key[16];
    NtOwfV2(name, domain, password, key);

    std::vector<uint8_t> blob = Blob(challenge, clientChallenge, filetime);
    uint8_t proof[16];
    HmacMd5(key, challenge.serverChallenge, 8, blob.data(), blob.size(), proof);
    std::vector<uint8_t> nt(proof, proof + 16);
    nt.insert(nt.end(), blob.begin(), blob.end());
    // With the server's time in the target information the LMv2 response is
    // left empty (zeros), as servers that send it expect.
    std::vector<uint8_t> lm(24, 0);
    if (!challenge.hasTimestamp) {
        HmacMd5(key, challenge.serverChallenge, 8, clientChallenge, 8, lm.data());
        memcpy(&lm[16], clientChallenge, 8);
    }

    bool unicode = challenge.flags & NEGOTIATE_UNICODE;
    std::vector<uint8_t> domainText = Text(domain, unicode), userText = Text(name, unicode), workstation;
    // In the order of their descriptors: LM, NT, domain, user, workstation.
    std::vector<uint8_t> const* fields[] = {&lm, &nt, &domainText, &userText, &workstation};

    std::vector<uint8_t> message(authenticateHeader, 0);
    memcpy(message.data(), signature, 8);
    Put32(message, 8, 3);
    size_t at = 12;
    for (auto const* field : fields) {
        Put16(message, at, uint32_t(field->size()));
        Put16(message, at + 2, uint32_t(field->size()));
        Put32(message, at + 4, uint32_t(message.size()));
        message.insert(message.end(), field->begin(), field->end());
        at += 8;
    }
    Put32(message, 52 + 4, uint32_t(message.size()));  // no session key: empty, at the end
    uint32_t flags = (unicode ? NEGOTIATE_UNICODE : NEGOTIATE_OEM) | REQUEST_TARGET | NEGOTIATE_NTLM |
                     NEGOTIATE_ALWAYS_SIGN |
                     (challenge.flags & (NEGOTIATE_EXTENDED_SESSIONSECURITY | NEGOTIATE_TARGET_INFO | NEGOTIATE_128 |
                                         NEGOTIATE_56));
    Put32(message, 60, flags);
    return message;
}

uint64_t Ntlm::FileTimeNow()
{
    uint64_t const secondsFrom1601To1970 = 11644473600ULL;
    return (uint64_t(time(nullptr)) + secondsFrom1601To1970) * 10000000ULL;
}
