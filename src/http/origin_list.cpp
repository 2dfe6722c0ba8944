#include "http/origin_list.h"

#include <cstring>
#include <string>

namespace {

char const* const separators = ", \t";

bool Origin(std::string const& text, HTTPUrl& url)
{
    if (!url.Parse(text.c_str()) || !url.tls || url.resource != "/") return false;
    // The parser reads "https://user@host/" as credentials: an entry with them
    // is a typo or a trick, never an origin.
    return url.user.empty() && url.password.empty() && text.find('@') == std::string::npos;
}

}  // namespace

bool OriginList::Add(char const* prefixes)
{
    if (!prefixes) return true;
    std::vector<HTTPUrl> added;
    for (char const* p = prefixes + strspn(prefixes, separators); *p; p += strspn(p, separators)) {
        size_t length = strcspn(p, separators);
        HTTPUrl url;
        if (!Origin(std::string(p, length), url)) return false;
        added.push_back(url);
        p += length;
    }
    origins.insert(origins.end(), added.begin(), added.end());
    return true;
}

bool OriginList::Contains(HTTPUrl const& url) const
{
    if (!url.tls) return false;
    for (HTTPUrl const& origin : origins)
        if (origin.SameOrigin(url)) return true;
    return false;
}
