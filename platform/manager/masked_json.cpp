/*
 * Produces a printable copy of a JSON object text. It decodes the text, rebuilds the tree member
 * by member into a second json_io and encodes that, with the value of each member named in the
 * secret list replaced by "***". Copy walks the decoded tree recursively, and Secret decides for
 * each member name. A text that does not decode to an object yields only a description with its
 * byte count.
 */
#include "platform/manager/masked_json.h"

#include <cstring>
#include <vector>

#include "util/json_io.h"

namespace {

bool Secret(char const* name)
{
    // Names match exactly and case-sensitively; a secret member is masked whatever its type, so an
    // object named "cert" becomes "***" without its children.
    static char const* const secrets[] = {"appPassword", "dbPassword", "pwd", "password", "cert", "key"};
    // Array elements have no name, so they are never masked themselves.
    if (!name) return false;
    for (char const* secret : secrets)
        if (!strcmp(name, secret)) return true;
    return false;
}

// Adds the children of `from`'s item `base` under `to`'s item `into`.
void Copy(json_io& from, unsigned short base, json_io& to, unsigned short into)
{
    unsigned char type, flags;
    char const *name, *value;
    for (unsigned short i = from.get_next(base, json_io::NONE, type, flags, name, value); i != json_io::NONE;
         i = from.get_next(base, i, type, flags, name, value)) {
        if (Secret(name)) to.add_string(into, name, "***");
        else if (type == json_io::OBJECT) Copy(from, i, to, to.add_object(into, name));
        else if (type == json_io::ARRAY) Copy(from, i, to, to.add_array(into, name));
        else if (flags & json_io::QUOTED) to.add_string(into, name, value);
        else to.add_json(into, name, value);
    }
}

}  // namespace

std::string MaskedJson(std::string const& text)
{
    // json_io takes a writable NUL-terminated char buffer, so the const text is copied with a 0
    // appended.
    std::vector<char> in(text.begin(), text.end());
    in.push_back(0);
    json_io from(in.data());
    // For example "[1,2]" decodes, but its first item is an array, giving "(not a JSON object, 5
    // bytes)".
    if (!from.decode() || from.item_count() == 0 || from.at(0).type != json_io::OBJECT)
        return "(not a JSON object, " + std::to_string(text.size()) + " bytes)";
    // Masking only shortens values; escaping may grow them sixfold.
    std::vector<char> out(6 * text.size() + 16);
    json_io to(out.data(), unsigned(out.size()));
    Copy(from, 0, to, to.add_object(json_io::NONE, nullptr));
    unsigned length = to.encode();
    return std::string(out.data(), length);
}
