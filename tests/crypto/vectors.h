#pragma once
// Reads the published test vectors that Debian's python3-cryptography-vectors
// installs, in the NIST response-file layout: "[SECTION]" lines, records of
// "NAME = value" lines separated by blank lines, "#" comments.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct VectorRecord {
    std::string section; // the last "[...]" seen, e.g. "ENCRYPT" or "L = 32"
    std::map<std::string, std::string> fields;

    bool Has(std::string const& name) const { return fields.count(name) != 0; }
    // The named field as text; a test failure when missing.
    std::string Text(std::string const& name) const;
    // The named field decoded from hexadecimal.
    std::vector<unsigned char> Bytes(std::string const& name) const;
    // Hash files give "Len" in bits and "00" for the empty message; this
    // returns "Msg" cut to Len.
    std::vector<unsigned char> Message() const;
};

// The records of a file below the package's vector folder, e.g.
// "hashes/SHA2/SHA256ShortMsg.rsp". A missing or empty file is a test failure
// (not a skip) that names the package to install.
std::vector<VectorRecord> ReadVectors(std::string const& file);

std::vector<unsigned char> FromHex(std::string const& hex);
std::string ToHex(unsigned char const* data, size_t len);
inline std::string ToHex(std::vector<unsigned char> const& data) { return ToHex(data.data(), data.size()); }
