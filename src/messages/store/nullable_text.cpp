#include "messages/store/nullable_text.h"

void NullableText::Set(char const* value)
{
    isNull = value == nullptr;
    this->value = value ? value : "";
}
