#pragma once
// The extended header: the data of registrations, requests, response meta data,
// websocket closes and certificates on the web server link. On the wire it is a
// 4-byte length of the items that follow, then items of a 1-byte type
// (ddt_item_t), a 2-byte length and the value; all numbers big-endian.
//
// Encoding: the setters borrow the caller's values (until Encode has run) and
// keep a running size, so the buffer size is known before encoding. Each item
// may be set once per header; Encode writes the set items in one fixed order.
//
// Decoding: Decode checks every length against the buffer and each item's kind
// (a string ends with its NUL, numbers have their width, the ranges their
// count) and rejects the whole header when anything does not add up; the values
// it gives then point into the decoded buffer, which must outlive their use.

#include <cstdint>

#include "webserver/webserver_wire.h"

class IInstanceLog;

class ExtendedHeader {
public:
    // ---- encoding ----
    // String items; a null value leaves the item unset.
    void SetString(ddt_item_t item, char const* value);
    // DDT_HEADER_FIELDS: `length` bytes of name NUL value NUL pairs; 0 leaves it unset.
    void SetHeaderFields(char const* pairs, unsigned length);
    // DDT_CONNECTION_FLAGS, DDT_WEBSOCKET_CLOSE_REASON, DDT_CERTIFICATE_SIZE.
    void SetNumber(ddt_item_t item, uint32_t value);
    void SetTransferInfo(unsigned type, unsigned flags, uint32_t size);
    // DDT_REQUEST_RANGE: `count` ranges of WS_RANGE_ITEM_SIZE bytes each (see EncodeRange).
    void SetRanges(unsigned char const* ranges, unsigned count);
    // DDT_DYNAMIC_AUTHENTICATION.
    void SetFlag(ddt_item_t item);
    bool IsSet(ddt_item_t item) const { return items[item].set; }
    // Bytes Encode writes, the 4-byte length included. Above WS_MAX_DATA_SIZE when
    // the items do not fit one message; such a header must not be sent.
    unsigned Size() const { return WS_EXTENDED_HEADER_LENGTH_SIZE + itemBytes; }
    // Writes Size() bytes and returns that count.
    unsigned Encode(unsigned char* out) const;
    // Forgets every item, for encoding or decoding anew.
    void Clear();

    static void EncodeRange(unsigned char* out, ws_range_type_t type, int32_t first, int32_t second);

    // ---- decoding ----
    // False, with a log line under LOG_WEBSERVER naming `connectionId`, when the
    // data is not one well-formed extended header of exactly `size` bytes.
    bool Decode(unsigned char const* data, unsigned size, uint32_t connectionId, IInstanceLog* log);
    // The decoded string, or null when absent.
    char const* GetString(ddt_item_t item) const;
    // A decoded 4-byte item, or 0 when absent.
    uint32_t GetNumber(ddt_item_t item) const;
    // Transfer info fields, 0 when absent.
    unsigned GetTransferType() const;
    unsigned GetTransferFlags() const;
    uint32_t GetTransferSize() const;
    // The pairs block of DDT_HEADER_FIELDS and its length (null and 0 when absent).
    char const* GetHeaderFields(unsigned& length) const;
    unsigned GetRangeCount() const;
    // Range `index` (below GetRangeCount()).
    void GetRange(unsigned index, ws_range_type_t& type, int32_t& first, int32_t& second) const;

private:
    struct Item {
        unsigned char const* value = nullptr;  // borrowed bytes after the local ones
        unsigned length = 0;                   // the whole value: local bytes and borrowed bytes
        unsigned char local[8] = {};           // numbers, transfer info, the range count
        unsigned char localLength = 0;
        bool set = false;
    };
    void Set(ddt_item_t item, unsigned char localLength, unsigned char const* value, unsigned length);
    bool CheckItem(unsigned type, unsigned char const* value, unsigned length) const;

    Item items[DDT_COUNT];
    unsigned itemBytes = 0;
};
