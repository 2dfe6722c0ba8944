/*
 * Checks the path registry that maps request targets to registered paths and their owners.
 * ValidPath decides which path strings may be registered. Register records a path of one kind
 * (HTTP, WebSocket or passthrough) with an owner and a web root, and reports success, a taken path
 * or an invalid one. Match finds the registered path that is the target's longest prefix in whole
 * segments, with WebSocket requests seeing only WebSocket paths. Orphan clears an owner while its
 * paths stay in place. The Match helper turns a result into its path text, or a dash when nothing
 * matches.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/webserver/path_registry.h"

namespace {

// Distinct pointer values used only to tell two owners apart; the tests pass and compare them and
// never reach through them.
AppLink* const appA = reinterpret_cast<AppLink*>(0x1000);
AppLink* const appB = reinterpret_cast<AppLink*>(0x2000);

char const* Match(PathRegistry const& paths, bool websocket, std::string const& target)
{
    RegisteredPath* p = paths.Match(websocket, target.data(), target.size());
    return p ? p->Path() : "-";
}

TEST(PathRegistry, ValidPaths)
{
    // Valid paths start with a slash, have no empty, dot or dot-dot segment and no trailing slash,
    // and hold no blank, question mark, hash, backslash or control byte; percent escapes are taken
    // as written.
    for (char const* good : {"/", "/app", "/app/sub", "/a-b_c.d~e", "/%41"}) EXPECT_TRUE(PathRegistry::ValidPath(good)) << good;
    for (char const* bad : {"", "app", "/app/", "//app", "/app//x", "/./app", "/app/..", "/a b", "/a?b", "/a#b", "/a\\b",
                            "/a\x01", "/a\x7f"})
        EXPECT_FALSE(PathRegistry::ValidPath(bad)) << bad;
    EXPECT_FALSE(PathRegistry::ValidPath(nullptr));
    // A slash plus WS_MAX_PATH_LENGTH characters is one character over the limit.
    EXPECT_FALSE(PathRegistry::ValidPath(("/" + std::string(WS_MAX_PATH_LENGTH, 'a')).c_str()));
}

TEST(PathRegistry, RegistrationResults)
{
    PathRegistry paths;
    EXPECT_EQ(WS_REGISTER_OK, paths.Register(PATH_HTTP, "/app", appA, "/app"));
    // The same path may be registered once per kind, and repeating an identical registration with
    // the same owner and web root succeeds.
    EXPECT_EQ(WS_REGISTER_OK, paths.Register(PATH_WEBSOCKET, "/app", appA, "/app"));
    EXPECT_EQ(WS_REGISTER_OK, paths.Register(PATH_HTTP, "/app", appA, "/app"));
    EXPECT_EQ(WS_REGISTER_PATH_ALREADY_REGISTERED, paths.Register(PATH_HTTP, "/app", appB, "/other"));
    // Passthrough is refused even though no passthrough path was registered, so another owner
    // cannot take the path through another kind either.
    EXPECT_EQ(WS_REGISTER_PATH_ALREADY_REGISTERED, paths.Register(PATH_PASSTHROUGH, "/app", appB, "/other"));
    EXPECT_EQ(WS_REGISTER_PATH_INVALID, paths.Register(PATH_HTTP, "/bad/", appB, "/other"));
    EXPECT_EQ(WS_REGISTER_PATH_INVALID, paths.Register(PATH_HTTP, nullptr, appB, "/other"));
    // A deeper path below a taken one is a path of its own and may go to another owner.
    EXPECT_EQ(WS_REGISTER_OK, paths.Register(PATH_HTTP, "/app/sub", appB, "/other"));
}

TEST(PathRegistry, LinkDropKeepsThePathsForTheSameWebRoot)
{
    PathRegistry paths;
    paths.Register(PATH_HTTP, "/app", appA, "/app");
    // After Orphan the path still matches with a null owner; a new owner can claim it only with
    // the same web root.
    paths.Orphan(appA);
    RegisteredPath* orphan = paths.Match(false, "/app/x", 6);
    ASSERT_TRUE(orphan);
    EXPECT_EQ(nullptr, orphan->Owner());
    EXPECT_EQ(WS_REGISTER_PATH_ALREADY_REGISTERED, paths.Register(PATH_HTTP, "/app", appB, "/elsewhere"));
    EXPECT_EQ(WS_REGISTER_OK, paths.Register(PATH_HTTP, "/app", appB, "/app"));
    EXPECT_EQ(appB, paths.Match(false, "/app", 4)->Owner());
}

TEST(PathRegistry, LongestPrefixInWholeSegments)
{
    PathRegistry paths;
    paths.Register(PATH_HTTP, "/app", appA, "/app");
    paths.Register(PATH_HTTP, "/app/deep", appB, "/b");
    paths.Register(PATH_WEBSOCKET, "/app", appA, "/app");
    // Matching keeps to segment boundaries: /apps and /ap miss /app, /app/deeper falls back to
    // /app, and a trailing slash still matches. WebSocket targets see only the WebSocket /app.
    // Before / is registered, / itself matches nothing.
    struct {
        bool websocket;
        char const* target;
        char const* path;
    } const cases[] = {
        {false, "/app", "/app"},           {false, "/app/", "/app"},           {false, "/app/x", "/app"},
        {false, "/apps", "-"},             {false, "/ap", "-"},                {false, "/app/deep", "/app/deep"},
        {false, "/app/deep/x", "/app/deep"}, {false, "/app/deeper", "/app"}, {true, "/app/deep", "/app"},
        {true, "/other", "-"},             {false, "/", "-"},
    };
    for (auto const& c : cases) EXPECT_STREQ(c.path, Match(paths, c.websocket, c.target)) << c.target;
    // Once / is registered it catches every target no longer prefix claims, while /app still wins
    // for its own targets.
    paths.Register(PATH_HTTP, "/", appB, "/");
    EXPECT_STREQ("/", Match(paths, false, "/anything"));
    EXPECT_STREQ("/app", Match(paths, false, "/app/x"));
}

}  // namespace
