/*
 * Parses the NIST-style vector files line by line into records, each a map of trimmed "NAME =
 * value" fields tagged with the last section header seen, and converts between hex text and bytes.
 * Problems are reported through ADD_FAILURE or EXPECT and the function goes on with an empty or
 * shortened value: a missing file, an empty file, a missing field, or odd-length hex. The calling
 * test therefore fails without stopping the whole test program.
 */
#include "crypto/vectors.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace {

// ReadVectors appends each relative file name to this fixed install path.
char const vectorFolder[] = "/usr/lib/python3/dist-packages/cryptography_vectors/";

std::string Trim(std::string const& s)
{
    size_t begin = 0, end = s.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(s[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
    return s.substr(begin, end - begin);
}

} // namespace

std::string VectorRecord::Text(std::string const& name) const
{
    auto found = fields.find(name);
    // A missing field yields "", which FromHex turns into no bytes and Message() treats as length
    // 0.
    if (found == fields.end()) {
        ADD_FAILURE() << "vector record without " << name;
        return std::string();
    }
    return found->second;
}

std::vector<unsigned char> VectorRecord::Bytes(std::string const& name) const
{
    return FromHex(Text(name));
}

std::vector<unsigned char> VectorRecord::Message() const
{
    std::vector<unsigned char> message = Bytes("Msg");
    // strtoul turns an empty or non-numeric Len into 0, which cuts the message to nothing.
    size_t const bits = std::strtoul(Text("Len").c_str(), nullptr, 10);
    EXPECT_EQ(bits % 8, 0u) << "bit-oriented message";
    EXPECT_LE(bits / 8, message.size());
    // Message files write the empty message as "Msg = 00" with "Len = 0", so the single byte is
    // cut to zero. With Len = 24, three bytes are kept.
    message.resize(bits / 8);
    return message;
}

std::vector<VectorRecord> ReadVectors(std::string const& file)
{
    std::string const path = vectorFolder + file;
    std::ifstream in(path);
    std::vector<VectorRecord> records;
    if (!in) {
        ADD_FAILURE() << "cannot open " << path << ": install the Debian package python3-cryptography-vectors";
        return records;
    }
    std::string section;
    VectorRecord current;
    // Pushes a record only when it has fields, so runs of blank lines or comment-only blocks add
    // nothing. The next record starts with the section that is current at that moment.
    auto finish = [&] {
        if (!current.fields.empty()) records.push_back(current);
        current = VectorRecord();
        current.section = section;
    };
    for (std::string line; std::getline(in, line);) {
        line = Trim(line);
        if (line.empty()) {
            finish();
        }
        else if (line[0] == '[' && line.back() == ']') {
            finish();
            section = current.section = line.substr(1, line.size() - 2);
        }
        else if (line[0] != '#') {
            size_t const equals = line.find('=');
            // Lines without '=' are skipped.
            if (equals == std::string::npos) continue;
            // A repeated name within one record keeps only its last value.
            current.fields[Trim(line.substr(0, equals))] = Trim(line.substr(equals + 1));
        }
    }
    finish();
    if (records.empty()) ADD_FAILURE() << "no vectors in " << path;
    return records;
}

std::vector<unsigned char> FromHex(std::string const& hex)
{
    std::vector<unsigned char> bytes;
    EXPECT_EQ(hex.size() % 2, 0u) << hex;
    // Stopping at i + 1 < size drops a trailing odd digit, after the failure above is reported. A
    // pair that isn't hex makes std::stoul throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string ToHex(unsigned char const* data, size_t len)
{
    static char const digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < len; ++i) {
        // High nibble first, in lowercase: 0xA5 becomes "a5".
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    return hex;
}
