#include "webserver/extended_header.h"

#include <cstring>

#include "runtime/assertion.h"
#include "runtime/instance_log.h"

namespace {

enum Kind : unsigned char { STRING, FIELDS, NUMBER, TRANSFER, RANGES, EMPTY };

Kind const kinds[DDT_COUNT] = {
    STRING,    // DDT_REQUEST_PATH
    STRING,    // DDT_REGISTERED_PATH_FOR_REQUEST
    STRING,    // DDT_ETAG
    RANGES,    // DDT_REQUEST_RANGE
    NUMBER,    // DDT_CONNECTION_FLAGS
    FIELDS,    // DDT_HEADER_FIELDS
    STRING,    // DDT_HOST
    STRING,    // DDT_PATH_TO_REGISTER
    STRING,    // DDT_AUTH_USER
    STRING,    // DDT_AUTH_PASSWORD
    NUMBER,    // DDT_WEBSOCKET_CLOSE_REASON
    TRANSFER,  // DDT_TRANSFER_INFO
    STRING,    // DDT_CERTIFICATE_HOST
    STRING,    // DDT_CERTIFICATE_PASSWORD
    NUMBER,    // DDT_CERTIFICATE_SIZE
    STRING,    // DDT_REDIRECT_PATH
    EMPTY,     // DDT_DYNAMIC_AUTHENTICATION
};

// The order in which Encode writes the items.
ddt_item_t const encodeOrder[DDT_COUNT] = {
    DDT_REQUEST_PATH,
    DDT_REGISTERED_PATH_FOR_REQUEST,
    DDT_ETAG,
    DDT_HEADER_FIELDS,
    DDT_PATH_TO_REGISTER,
    DDT_AUTH_USER,
    DDT_AUTH_PASSWORD,
    DDT_HOST,
    DDT_CONNECTION_FLAGS,
    DDT_WEBSOCKET_CLOSE_REASON,
    DDT_CERTIFICATE_HOST,
    DDT_CERTIFICATE_PASSWORD,
    DDT_CERTIFICATE_SIZE,
    DDT_REDIRECT_PATH,
    DDT_DYNAMIC_AUTHENTICATION,
    DDT_TRANSFER_INFO,
    DDT_REQUEST_RANGE,
};

constexpr unsigned transferSize = 8;
constexpr unsigned numberSize = 4;
constexpr unsigned rangeCountSize = 4;

// A block of NUL-terminated strings whose count is even: name, value, name, value.
bool WellFormedPairs(unsigned char const* value, unsigned length)
{
    if (length == 0 || value[length - 1] != 0) return false;
    unsigned strings = 0;
    for (unsigned i = 0; i < length; i++)
        if (value[i] == 0) strings++;
    return strings % 2 == 0;
}

}  // namespace

void ExtendedHeader::Set(ddt_item_t item, unsigned char localLength, unsigned char const* value, unsigned length)
{
    Item& it = items[item];
    ASSERT(!it.set, "ExtendedHeader: item set twice");
    it.set = true;
    it.localLength = localLength;
    it.value = value;
    it.length = length;
    itemBytes += WS_ITEM_HEADER_SIZE + length;
}

void ExtendedHeader::SetString(ddt_item_t item, char const* value)
{
    ASSERT(kinds[item] == STRING, "ExtendedHeader::SetString: not a string item");
    if (!value) return;
    Set(item, 0, reinterpret_cast<unsigned char const*>(value), unsigned(strlen(value)) + 1);
}

void ExtendedHeader::SetHeaderFields(char const* pairs, unsigned length)
{
    if (length == 0) return;
    Set(DDT_HEADER_FIELDS, 0, reinterpret_cast<unsigned char const*>(pairs), length);
}

void ExtendedHeader::SetNumber(ddt_item_t item, uint32_t value)
{
    ASSERT(kinds[item] == NUMBER, "ExtendedHeader::SetNumber: not a number item");
    WsPut32(items[item].local, value);
    Set(item, numberSize, nullptr, numberSize);
}

void ExtendedHeader::SetTransferInfo(unsigned type, unsigned flags, uint32_t size)
{
    unsigned char* local = items[DDT_TRANSFER_INFO].local;
    WsPut16(local, type);
    WsPut16(local + 2, flags);
    WsPut32(local + 4, size);
    Set(DDT_TRANSFER_INFO, transferSize, nullptr, transferSize);
}

void ExtendedHeader::SetRanges(unsigned char const* ranges, unsigned count)
{
    WsPut32(items[DDT_REQUEST_RANGE].local, count);
    Set(DDT_REQUEST_RANGE, rangeCountSize, ranges, rangeCountSize + count * WS_RANGE_ITEM_SIZE);
}

void ExtendedHeader::SetFlag(ddt_item_t item)
{
    ASSERT(kinds[item] == EMPTY, "ExtendedHeader::SetFlag: not a flag item");
    Set(item, 0, nullptr, 0);
}

unsigned ExtendedHeader::Encode(unsigned char* out) const
{
    WsPut32(out, itemBytes);
    unsigned char* p = out + WS_EXTENDED_HEADER_LENGTH_SIZE;
    for (ddt_item_t type : encodeOrder) {
        Item const& it = items[type];
        if (!it.set) continue;
        p[0] = type;
        WsPut16(p + 1, it.length);
        p += WS_ITEM_HEADER_SIZE;
        memcpy(p, it.local, it.localLength);
        if (it.length > it.localLength) memcpy(p + it.localLength, it.value, it.length - it.localLength);
        p += it.length;
    }
    return unsigned(p - out);
}

void ExtendedHeader::Clear()
{
    for (Item& it : items) it = Item();
    itemBytes = 0;
}

void ExtendedHeader::EncodeRange(unsigned char* out, ws_range_type_t type, int32_t first, int32_t second)
{
    out[0] = type;
    WsPut32(out + 1, uint32_t(first));
    WsPut32(out + 5, uint32_t(second));
}

bool ExtendedHeader::CheckItem(unsigned type, unsigned char const* value, unsigned length) const
{
    if (items[type].set) return false;  // each item once
    switch (kinds[type]) {
    case STRING: return length > 0 && value[length - 1] == 0;
    case FIELDS: return WellFormedPairs(value, length);
    case NUMBER: return length == numberSize;
    case TRANSFER: return length == transferSize;
    case RANGES:
        return length >= rangeCountSize && (length - rangeCountSize) % WS_RANGE_ITEM_SIZE == 0 &&
               WsGet32(value) == (length - rangeCountSize) / WS_RANGE_ITEM_SIZE;
    case EMPTY: return length == 0;
    }
    return false;
}

bool ExtendedHeader::Decode(unsigned char const* data, unsigned size, uint32_t connectionId, IInstanceLog* log)
{
    Clear();
    unsigned const headerLength = size >= WS_EXTENDED_HEADER_LENGTH_SIZE ? WsGet32(data) : 0;
    unsigned const room = size >= WS_EXTENDED_HEADER_LENGTH_SIZE ? size - WS_EXTENDED_HEADER_LENGTH_SIZE : 0;
    if (size < WS_EXTENDED_HEADER_LENGTH_SIZE || headerLength > room) {
        log->Log(LOG_WEBSERVER,
                 "ExtendedHeader::Decode(): Header length exceeds buffer size (cid: %u, b-size: %u, h-len: %u)",
                 connectionId, size, headerLength);
        return false;
    }
    if (headerLength < room) {
        log->Log(LOG_WEBSERVER,
                 "ExtendedHeader::Decode(): WARNING: Header length is less than buffer size (cid: %u, b-size: %u, "
                 "h-len: %u) - possible data loss",
                 connectionId, size, headerLength);
        return false;
    }
    unsigned pos = WS_EXTENDED_HEADER_LENGTH_SIZE;
    while (pos < size) {
        unsigned const handled = pos - WS_EXTENDED_HEADER_LENGTH_SIZE;
        unsigned const left = size - pos;
        unsigned const length = left >= WS_ITEM_HEADER_SIZE ? WsGet16(data + pos + 1) : 0;
        if (left < WS_ITEM_HEADER_SIZE || length > left - WS_ITEM_HEADER_SIZE) {
            log->Log(LOG_WEBSERVER,
                     "ExtendedHeader::Decode(): ERROR: data length of current item exceeds buffer size (cid: %u, "
                     "h-len: %u, b-size: %u, handled: %u, data-len: %u)",
                     connectionId, headerLength, size, handled, length);
            Clear();
            return false;
        }
        unsigned const type = data[pos];
        unsigned char const* value = data + pos + WS_ITEM_HEADER_SIZE;
        if (type < DDT_COUNT) {  // newer item types are skipped
            if (!CheckItem(type, value, length)) {
                log->Log(LOG_WEBSERVER,
                         "ExtendedHeader::Decode(): ERROR: malformed or repeated item %u (cid: %u, handled: %u, "
                         "data-len: %u)",
                         type, connectionId, handled, length);
                Clear();
                return false;
            }
            Item& it = items[type];
            it.set = true;
            it.value = value;
            it.length = length;
        }
        pos += WS_ITEM_HEADER_SIZE + length;
    }
    itemBytes = headerLength;
    return true;
}

char const* ExtendedHeader::GetString(ddt_item_t item) const
{
    Item const& it = items[item];
    return it.set && kinds[item] == STRING ? reinterpret_cast<char const*>(it.value) : nullptr;
}

uint32_t ExtendedHeader::GetNumber(ddt_item_t item) const
{
    Item const& it = items[item];
    return it.set && kinds[item] == NUMBER ? WsGet32(it.value) : 0;
}

unsigned ExtendedHeader::GetTransferType() const
{
    Item const& it = items[DDT_TRANSFER_INFO];
    return it.set ? WsGet16(it.value) : 0;
}

unsigned ExtendedHeader::GetTransferFlags() const
{
    Item const& it = items[DDT_TRANSFER_INFO];
    return it.set ? WsGet16(it.value + 2) : 0;
}

uint32_t ExtendedHeader::GetTransferSize() const
{
    Item const& it = items[DDT_TRANSFER_INFO];
    return it.set ? WsGet32(it.value + 4) : 0;
}

char const* ExtendedHeader::GetHeaderFields(unsigned& length) const
{
    Item const& it = items[DDT_HEADER_FIELDS];
    length = it.set ? it.length : 0;
    return it.set ? reinterpret_cast<char const*>(it.value) : nullptr;
}

unsigned ExtendedHeader::GetRangeCount() const
{
    Item const& it = items[DDT_REQUEST_RANGE];
    return it.set ? WsGet32(it.value) : 0;
}

void ExtendedHeader::GetRange(unsigned index, ws_range_type_t& type, int32_t& first, int32_t& second) const
{
    ASSERT(index < GetRangeCount(), "ExtendedHeader::GetRange: index out of range");
    unsigned char const* range = items[DDT_REQUEST_RANGE].value + rangeCountSize + index * WS_RANGE_ITEM_SIZE;
    type = ws_range_type_t(range[0]);
    first = int32_t(WsGet32(range + 1));
    second = int32_t(WsGet32(range + 5));
}
