// What the manager prints of a message: secrets masked at any depth, the rest
// as it came.

#include <gtest/gtest.h>

#include "platform/manager/masked_json.h"

TEST(MaskedJson, MasksSecretsAndKeepsTheRest)
{
    struct {
        char const* in;
        char const* out;
    } const cases[] = {
        {R"({"mt":"AppStart","instance":{"appName":"a","appPassword":"p1","dbPassword":"p2","logFlags":16}})",
         R"({"mt":"AppStart","instance":{"appName":"a","appPassword":"***","dbPassword":"***","logFlags":16}})"},
        {R"({"mt":"AppDomain","pwd":"p3","list":[{"password":"p4"},1,"x"]})",
         R"({"mt":"AppDomain","pwd":"***","list":[{"password":"***"},1,"x"]})"},
        {R"({"mt":"SetCertificate","cert":"-----BEGIN PRIVATE KEY-----\nabc"})",
         R"({"mt":"SetCertificate","cert":"***"})"},
        {R"( {"text":"quote \" and \\ stay","ok":true,"none":null} )",
         R"({"text":"quote \" and \\ stay","ok":true,"none":null})"},
        {R"({"key":{"nested":"p5"}})", R"({"key":"***"})"},
        {"[1,2]", "(not a JSON object, 5 bytes)"},
        {"{\"open\":", "(not a JSON object, 8 bytes)"},
        {"", "(not a JSON object, 0 bytes)"},
    };
    for (auto const& c : cases) EXPECT_EQ(MaskedJson(c.in), c.out) << c.in;
}
