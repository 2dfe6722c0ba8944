#include "messages/store/message_content.h"

#include <cstdlib>

#include "util/str.h"

namespace {

// Copies before freeing, so a field may be replaced by its own text.
void Replace(char*& field, char const* value)
{
    char* copy = str::malloc_strcpy(value);
    free(field);
    field = copy;
}

}  // namespace

MessageContent::MessageContent(unsigned type, unsigned long long addsTo, unsigned long long repliesTo,
                               char const* author, char const* topic, char const* text)
    : type(type), addsTo(addsTo), repliesTo(repliesTo)
{
    SetTexts(author, topic, text);
}

MessageContent::~MessageContent()
{
    free(author);
    free(topic);
    free(text);
}

void MessageContent::SetTexts(char const* author, char const* topic, char const* text)
{
    Replace(this->author, author);
    Replace(this->topic, topic);
    Replace(this->text, text);
}
