// json_io against the parsing cases of JSONTestSuite, read from the shared
// corpora at run time. File names tell the expectation: y_ accepted, n_
// rejected, i_ either way. The deviations of this reader's syntax are listed
// one by one, so that any other change of outcome fails.

#include "util/json_io.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each text names one way this reader's syntax differs from the suite's rules. The maps below pair
// a suite file with the difference that flips its outcome.
char const* const fraction_or_exponent_sign = "numbers are integers; a fraction or an exponent sign ends the token";
char const* const unquoted_token = "an unquoted value is any run of digits, \"-\" and ASCII letters";
char const* const unknown_escape = "an unknown or incomplete escape ends the value; the rest of the string is skipped";
char const* const raw_control = "raw control bytes inside a string are kept";
char const* const empty_text = "an empty or all-blank text is an empty tree";
char const* const zero_ends_text = "the text ends at its first zero byte";

// These are y_ files this reader rejects. Every other y_ file must be accepted.
std::map<std::string, char const*> const rejected_y = {
    {"y_number_0e+1.json", fraction_or_exponent_sign},
    {"y_number_double_close_to_zero.json", fraction_or_exponent_sign},
    {"y_number_real_capital_e_pos_exp.json", fraction_or_exponent_sign},
    {"y_number_real_fraction_exponent.json", fraction_or_exponent_sign},
    {"y_number_real_pos_exponent.json", fraction_or_exponent_sign},
    {"y_number_simple_real.json", fraction_or_exponent_sign},
    {"y_object_extreme_numbers.json", fraction_or_exponent_sign},
    {"y_structure_lonely_negative_real.json", fraction_or_exponent_sign},
};

// These are n_ files this reader accepts. Every other n_ file must be rejected. i_ files appear in
// neither map because only y and n outcomes are checked.
std::map<std::string, char const*> const accepted_n = {
    {"n_array_just_minus.json", unquoted_token},
    {"n_incomplete_false.json", unquoted_token},
    {"n_incomplete_null.json", unquoted_token},
    {"n_incomplete_true.json", unquoted_token},
    {"n_number_-01.json", unquoted_token},
    {"n_number_-NaN.json", unquoted_token},
    {"n_number_0_capital_E.json", unquoted_token},
    {"n_number_0e.json", unquoted_token},
    {"n_number_1eE2.json", unquoted_token},
    {"n_number_Inf.json", unquoted_token},
    {"n_number_NaN.json", unquoted_token},
    {"n_number_hex_1_digit.json", unquoted_token},
    {"n_number_hex_2_digits.json", unquoted_token},
    {"n_number_infinity.json", unquoted_token},
    {"n_number_minus_infinity.json", unquoted_token},
    {"n_number_minus_sign_with_trailing_garbage.json", unquoted_token},
    {"n_number_neg_int_starting_with_zero.json", unquoted_token},
    {"n_number_neg_with_garbage_at_end.json", unquoted_token},
    {"n_number_real_garbage_after_e.json", unquoted_token},
    {"n_number_with_leading_zero.json", unquoted_token},
    {"n_object_bad_value.json", unquoted_token},
    {"n_string_single_string_no_double_quotes.json", unquoted_token},
    {"n_structure_capitalized_True.json", unquoted_token},
    {"n_string_1_surrogate_then_escape_u.json", unknown_escape},
    {"n_string_1_surrogate_then_escape_u1.json", unknown_escape},
    {"n_string_1_surrogate_then_escape_u1x.json", unknown_escape},
    {"n_string_escape_x.json", unknown_escape},
    {"n_string_escaped_ctrl_char_tab.json", unknown_escape},
    {"n_string_escaped_emoji.json", unknown_escape},
    {"n_string_incomplete_escaped_character.json", unknown_escape},
    {"n_string_incomplete_surrogate.json", unknown_escape},
    {"n_string_incomplete_surrogate_escape_invalid.json", unknown_escape},
    {"n_string_invalid-utf-8-in-escape.json", unknown_escape},
    {"n_string_invalid_backslash_esc.json", unknown_escape},
    {"n_string_invalid_unicode_escape.json", unknown_escape},
    {"n_string_invalid_utf8_after_escape.json", unknown_escape},
    {"n_string_unicode_CapitalU.json", unknown_escape},
    {"n_string_unescaped_newline.json", raw_control},
    {"n_string_unescaped_tab.json", raw_control},
    {"n_single_space.json", empty_text},
    {"n_structure_no_data.json", empty_text},
    {"n_multidigit_number_then_00.json", zero_ends_text},
};

// The path is built from the source directory, for example "/src/m" and "test_parsing" give
// "/src/m/../shared/corpora/json-test-suite/test_parsing". An unset variable gives an empty
// string.
std::string corpus(char const* folder)
{
    char const* source = getenv("MESSAGES_SOURCE_DIR");
    if (!source) return "";
    return std::string(source) + "/../shared/corpora/json-test-suite/" + folder;
}

// Names starting with a dot are skipped, which also drops "." and "..". A directory that cannot be
// opened gives an empty list, and the callers assert against that. The order is whatever readdir
// returns.
std::vector<std::string> files_in(std::string const& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(d);
    }
    return names;
}

// The text in an allocation of exactly its size plus the terminator, so that
// AddressSanitizer catches any read beyond it.
std::unique_ptr<char[]> exact_copy(std::string const& text)
{
    // The extra byte holds the terminator, so the text's own bytes end exactly at the end of the
    // allocation.
    std::unique_ptr<char[]> buffer(new char[text.size() + 1]);
    memcpy(buffer.get(), text.data(), text.size());
    buffer[text.size()] = 0;
    return buffer;
}

std::string read_file(std::string const& path)
{
    // Binary mode keeps every byte, zeros included. A file that fails to open yields an empty
    // string, not an error.
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// write moves p forward, so the output is the range from the buffer start to p. A failed write
// yields a marker string instead.
std::string rewritten(json_io& json)
{
    std::vector<char> out(200000);
    char* p = out.data();
    if (!json.write(0, p, 60000)) return "<did not fit>";
    return std::string(out.data(), p);
}

// Decodes the file; an accepted text must also survive writing and reading back.
bool decode_file(std::string const& path)
{
    // The round trip runs only for accepted texts with at least one item. Output that is read back
    // and written again must match byte for byte, so the writer's output has to be a fixed point.
    std::unique_ptr<char[]> text = exact_copy(read_file(path));
    std::unique_ptr<json_io> json(new json_io(text.get()));
    bool accepted = json->decode();
    if (accepted && json->item_count()) {
        std::string once = rewritten(*json);
        std::unique_ptr<char[]> again = exact_copy(once);
        std::unique_ptr<json_io> reread(new json_io(again.get()));
        EXPECT_TRUE(reread->decode()) << path << ": " << once;
        EXPECT_EQ(once, rewritten(*reread)) << path;
    }
    return accepted;
}

class JsonSuite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These assertions stop each test early, so a missing variable or corpus fails loudly
        // instead of passing over zero files.
        ASSERT_NE(nullptr, getenv("MESSAGES_SOURCE_DIR")) << "MESSAGES_SOURCE_DIR is not set (run through ctest)";
        parsing = corpus("test_parsing");
        ASSERT_FALSE(files_in(parsing).empty()) << "JSONTestSuite corpus missing at " << parsing;
    }

    std::string parsing;
};

TEST_F(JsonSuite, ParsingCasesHaveTheirExpectedOutcome)
{
    std::set<std::string> seen;
    // The first letter of the name picks the rule. i_ files are only decoded, so their outcome is
    // ignored while the round trip and sanitizer checks still apply.
    for (std::string const& name : files_in(parsing)) {
        seen.insert(name);
        bool accepted = decode_file(parsing + "/" + name);
        if (name[0] == 'y') {
            // count is 0 or 1 because keys are unique, so !count means the file is not listed.
            EXPECT_EQ(!rejected_y.count(name), accepted) << name;
        }
        if (name[0] == 'n') {
            EXPECT_EQ(accepted_n.count(name) == 1, accepted) << name;
        }
    }
    // Every listed name must exist in the corpus, so an entry for a renamed or removed file is
    // reported instead of staying as a dead exception.
    for (auto const& listed : rejected_y) EXPECT_TRUE(seen.count(listed.first)) << "stale entry " << listed.first;
    for (auto const& listed : accepted_n) EXPECT_TRUE(seen.count(listed.first)) << "stale entry " << listed.first;
}

TEST_F(JsonSuite, TransformCasesDoNotBreakTheReader)
{
    std::string transform = corpus("test_transform");
    std::vector<std::string> names = files_in(transform);
    ASSERT_FALSE(names.empty()) << "missing " << transform;
    // Transform cases have no expected outcome. Only decode_file's round-trip expectations and the
    // sanitizer can fail here.
    for (std::string const& name : names) decode_file(transform + "/" + name);
}

TEST_F(JsonSuite, SurrogatesAndEscapedZeroDecodeAsDocumented)
{
    struct value_case {
        char const* file;
        std::string value;
    } const cases[] = {
        {"y_string_accepted_surrogate_pair.json", "\xf0\x90\x90\xb7"},
        {"y_string_nbsp_uescaped.json", "new\xc2\xa0line"},
        {"y_string_null_escape.json", ""},
        {"i_string_1st_surrogate_but_2nd_missing.json", "\xef\xbf\xbd"},
        {"i_string_inverted_surrogates_U+1D11E.json", "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (auto const& c : cases) {
        std::unique_ptr<char[]> text = exact_copy(read_file(parsing + "/" + c.file));
        std::unique_ptr<json_io> json(new json_io(text.get()));
        ASSERT_TRUE(json->decode()) << c.file;
        unsigned short last = json_io::NONE;
        // Each case reads the string at item 0 of the decoded file.
        char const* value = json->get_string(0, last);
        ASSERT_NE(nullptr, value) << c.file;
        // The comparison reads the C string only up to its first zero byte, so a decoded zero ends
        // the value as compared.
        EXPECT_EQ(c.value, value) << c.file;
    }
}

}  // namespace
