/*
 * Checks the app plugin's version command. It answers the package version from the app context as
 * text and follows later changes to that context. It refuses any arguments, or a body that is not
 * JSON, with fixed error texts, and leaves commands it does not know unhandled.
 */
#include "shell/plugins/plugins.h"
#include "test_app.h"

#include <gtest/gtest.h>

namespace kadenza::shell {
namespace {

    using testing::body_call;
    using testing::json_call;
    using testing::TestApp;

    TEST(AppPlugin, VersionIsThePackageVersionText)
    {
        TestApp app;
        auto plugin = make_app_plugin();
        EXPECT_EQ(testing::call(*plugin, app, json_call("app", "version", nlohmann::json::object())).answer->json(), "0.1.1");
        // An empty body sent with a JSON content type counts the same as an empty argument object.
        EXPECT_EQ(testing::call(*plugin, app, body_call("app", "version", "", "application/json")).answer->json(), "0.1.1");

        // The full form with pre-release and build parts comes back unchanged.
        app.mutable_context().package.version = *SemanticVersion::parse("1.2.3-rc.1+build.5");
        EXPECT_EQ(testing::call(*plugin, app, json_call("app", "version", nlohmann::json::object())).answer->json(), "1.2.3-rc.1+build.5");
    }

    TEST(AppPlugin, ABodyOnVersionIsRefused)
    {
        TestApp app;
        auto plugin = make_app_plugin();
        EXPECT_EQ(testing::call(*plugin, app, json_call("app", "version", { { "x", 1 } })).answer->error(),
            "invalid args for command `version`: the command takes no arguments");
        EXPECT_EQ(testing::call(*plugin, app, body_call("app", "version", "\x01\x02", "application/octet-stream")).answer->error(),
            "invalid args for command `version`: malformed JSON");
        EXPECT_FALSE(testing::call(*plugin, app, json_call("app", "name", nlohmann::json::object())).handled);
    }

}
}
