/*
 * Orders app names byte-wise with strcmp, so the session's tree of readable apps can be searched
 * with a plain C string.
 */
#include "messages/messages_app.h"

#include <cstring>

int MessagesApp::btree_compare(void* key)
{
    return strcmp(static_cast<char const*>(key), name.c_str());
}

int MessagesApp::btree_compare(btree* other)
{
    return btree_compare(const_cast<char*>(static_cast<MessagesApp*>(other)->name.c_str()));
}
