// ExtendedHeader::Decode on arbitrary bytes, in a buffer of exactly their size
// so that any read beyond it is caught: a header that decodes has its values
// inside the buffer, and encoding those values again gives a header that
// decodes to the same values.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/instance_log.h"
#include "webserver/extended_header.h"

namespace {

// Aborts on a broken invariant, which the fuzzer then reports as a crash.
void require(bool condition)
{
    if (!condition) abort();
}

// Log handed to Decode; it gives only a name and a domain and sets no flags of its own.
class QuietLog : public IInstanceLog {
public:
    char const* GetAppName() const override { return "fuzz"; }
    char const* GetAppDomain() const override { return "header"; }
};

// The items read with GetString; the decoded header and its re-encoding are compared over this
// list.
ddt_item_t const strings[] = {DDT_REQUEST_PATH,
                              DDT_REGISTERED_PATH_FOR_REQUEST,
                              DDT_ETAG,
                              DDT_HOST,
                              DDT_PATH_TO_REGISTER,
                              DDT_AUTH_USER,
                              DDT_AUTH_PASSWORD,
                              DDT_CERTIFICATE_HOST,
                              DDT_CERTIFICATE_PASSWORD,
                              DDT_REDIRECT_PATH};
// The items read with IsSet and GetNumber.
ddt_item_t const numbers[] = {DDT_CONNECTION_FLAGS, DDT_WEBSOCKET_CLOSE_REASON, DDT_CERTIFICATE_SIZE};

// True when p lies in [buffer, buffer + size); the end address itself counts as outside.
bool Inside(void const* p, unsigned char const* buffer, size_t size)
{
    auto q = static_cast<unsigned char const*>(p);
    return q >= buffer && q < buffer + size;
}

// Every value of `a` equals the one of `b`.
void RequireSame(ExtendedHeader const& a, ExtendedHeader const& b)
{
    for (ddt_item_t item : strings) {
        char const* x = a.GetString(item);
        char const* y = b.GetString(item);
        // The two must be both null or both set, and only then is the text compared.
        require(!x == !y);
        if (x) require(strcmp(x, y) == 0);
    }
    for (ddt_item_t item : numbers) require(a.IsSet(item) == b.IsSet(item) && a.GetNumber(item) == b.GetNumber(item));
    require(a.IsSet(DDT_TRANSFER_INFO) == b.IsSet(DDT_TRANSFER_INFO));
    require(a.GetTransferType() == b.GetTransferType() && a.GetTransferFlags() == b.GetTransferFlags() &&
            a.GetTransferSize() == b.GetTransferSize());
    require(a.IsSet(DDT_DYNAMIC_AUTHENTICATION) == b.IsSet(DDT_DYNAMIC_AUTHENTICATION));
    unsigned la, lb;
    char const* fa = a.GetHeaderFields(la);
    char const* fb = b.GetHeaderFields(lb);
    // The header fields are compared by length first, then byte by byte when the length is not
    // zero.
    require(la == lb && (!la || memcmp(fa, fb, la) == 0));
    require(a.GetRangeCount() == b.GetRangeCount());
    for (unsigned i = 0; i < a.GetRangeCount(); i++) {
        ws_range_type_t ta, tb;
        int32_t fa1, sa, fb1, sb;
        a.GetRange(i, ta, fa1, sa);
        b.GetRange(i, tb, fb1, sb);
        require(ta == tb && fa1 == fb1 && sa == sb);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // Inputs longer than WS_MAX_DATA_SIZE are skipped.
    if (size > WS_MAX_DATA_SIZE) return 0;
    // At least one byte is allocated, so an empty input still has a pointer; otherwise the
    // allocation has exactly the input's size, so a read past it shows up.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size ? size : 1]);
    if (size) memcpy(buffer.get(), data, size);
    QuietLog log;
    ExtendedHeader decoded;
    if (!decoded.Decode(buffer.get(), unsigned(size), 1, &log)) return 0;

    for (ddt_item_t item : strings) {
        char const* s = decoded.GetString(item);
        // A decoded string must start inside the buffer, and so must its terminating zero, so each
        // string is read in place and ends within the input.
        if (s) require(Inside(s, buffer.get(), size) && Inside(s + strlen(s), buffer.get(), size));
    }
    unsigned fieldsLength;
    char const* fields = decoded.GetHeaderFields(fieldsLength);
    // The first and the last byte of the field block must both lie in the buffer.
    if (fields) require(Inside(fields, buffer.get(), size) && Inside(fields + fieldsLength - 1, buffer.get(), size));

    ExtendedHeader again;
    for (ddt_item_t item : strings) again.SetString(item, decoded.GetString(item));
    // Numbers, transfer info, the flag and the ranges are set again only when they were set, so
    // that IsSet gives the same answers after the round trip.
    for (ddt_item_t item : numbers)
        if (decoded.IsSet(item)) again.SetNumber(item, decoded.GetNumber(item));
    if (decoded.IsSet(DDT_TRANSFER_INFO))
        again.SetTransferInfo(decoded.GetTransferType(), decoded.GetTransferFlags(), decoded.GetTransferSize());
    if (decoded.IsSet(DDT_DYNAMIC_AUTHENTICATION)) again.SetFlag(DDT_DYNAMIC_AUTHENTICATION);
    again.SetHeaderFields(fields, fieldsLength);
    unsigned const count = decoded.GetRangeCount();
    // One extra byte keeps the vector from being empty when count is 0; range i is encoded at
    // offset i * WS_RANGE_ITEM_SIZE.
    std::vector<unsigned char> ranges(count * WS_RANGE_ITEM_SIZE + 1);
    for (unsigned i = 0; i < count; i++) {
        ws_range_type_t type;
        int32_t first, second;
        decoded.GetRange(i, type, first, second);
        ExtendedHeader::EncodeRange(&ranges[i * WS_RANGE_ITEM_SIZE], type, first, second);
    }
    if (decoded.IsSet(DDT_REQUEST_RANGE)) again.SetRanges(ranges.data(), count);
    require(again.Size() <= size);  // only unknown items and early string ends are dropped
    std::vector<unsigned char> encoded(again.Size());
    // Encode must write exactly the Size() bytes it announced.
    require(again.Encode(encoded.data()) == encoded.size());
    ExtendedHeader redecoded;
    // The re-encoded header must decode, and to the same values as the first decode.
    require(redecoded.Decode(encoded.data(), unsigned(encoded.size()), 1, &log));
    RequireSame(decoded, redecoded);
    return 0;
}
