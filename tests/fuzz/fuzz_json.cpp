// json_io::decode on arbitrary bytes, then the round trip: an accepted text,
// written and read again, must give the same tree and the same text.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/json_io.h"

namespace {

// Exactly the input plus a terminator, so that any read beyond is caught.
std::unique_ptr<char[]> terminated(uint8_t const* data, size_t size)
{
    std::unique_ptr<char[]> text(new char[size + 1]);
    memcpy(text.get(), data, size);
    text[size] = 0;
    return text;
}

void require(bool condition)
{
    if (!condition) abort();
}

bool same(char const* a, char const* b)
{
    return a == b || (a && b && !strcmp(a, b));
}

void require_same_tree(json_io const& a, json_io const& b)
{
    require(a.item_count() == b.item_count());
    for (unsigned short i = 0; i < a.item_count(); i++) {
        json_io::item const& x = a.at(i);
        json_io::item const& y = b.at(i);
        require(x.type == y.type && x.flags == y.flags && x.base == y.base && x.count == y.count);
        require(same(x.name, y.name) && same(x.value, y.value));
    }
}

// Every reader over every container, for what they may touch.
void read_everything(json_io& json)
{
    for (unsigned short base = 0; base < json.item_count(); base++) {
        unsigned char type, flags;
        char const *name, *value;
        unsigned short i = json_io::NONE;
        while ((i = json.get_next(base, i, type, flags, name, value)) != json_io::NONE) {
            if (!name) continue;
            bool present;
            json.get_string(base, name);
            json.get_int(base, name, &present);
            json.get_ulong64(base, name, &present);
            json.get_bool(base, name, &present);
            int number;
            json.get_bool_int(base, name, number);
            json.get_object(base, name);
        }
        unsigned short last = json_io::NONE;
        while (json.get_string(base, last)) {}
        char url[64];
        json.to_url(base, url, sizeof(url), "p.", false);
    }
}

// Values may grow six-fold when written (a raw control byte becomes \u00XX).
constexpr unsigned short write_limit = 0xFFFF;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size > 8000) return 0;
    std::unique_ptr<char[]> text = terminated(data, size);
    std::unique_ptr<json_io> json(new json_io(text.get()));
    bool ok = json->decode();
    std::unique_ptr<char[]> once(new char[write_limit]);
    char* end = once.get();
    bool written = json->write(0, end, write_limit);
    if (!ok || !json->item_count()) return 0;
    require(written);
    read_everything(*json);

    std::unique_ptr<char[]> again = terminated((uint8_t const*)once.get(), end - once.get());
    std::unique_ptr<json_io> reread(new json_io(again.get()));
    require(reread->decode());
    require_same_tree(*json, *reread);
    std::unique_ptr<char[]> twice(new char[write_limit]);
    char* end2 = twice.get();
    require(reread->write(0, end2, write_limit));
    require(end2 - twice.get() == end - once.get() && !memcmp(once.get(), twice.get(), end - once.get()));
    return 0;
}
