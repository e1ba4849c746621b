#include <gtest/gtest.h>

#include "config/app_context.h"
#include "util/base64.h"
#include "util/text.h"
#include "util/utf.h"

namespace quillmar {
namespace {

DeploymentSettings own_deployment() {
    return DeploymentSettings{{"https://cdn.example.net/releases/quillmar/latest.json",
                               "https://up.example.net/latest.json"},
                              "a2V5IHRleHQ=",
                              "https://metrics.example.net"};
}

TEST(AppContext, IdentityAndPackageRecord) {
    AppContext context = build_app_context(own_deployment());
    EXPECT_EQ(context.identifier, "com.quillmar.app");
    EXPECT_EQ(context.product_name, "Quillmar");
    EXPECT_EQ(context.version, "0.1.21");
    EXPECT_EQ(context.package.name, "quillmar");
    EXPECT_EQ(context.package.product_name, "Quillmar");
    EXPECT_EQ(context.package.version, "0.1.21");
    EXPECT_TRUE(context.package.authors.empty());
    const std::string& description = context.package.description;
    EXPECT_EQ(description,
              "Ditado por voz global \u2014 fala em qualquer campo de texto do Windows");
    EXPECT_EQ(description.size(), 68u);
    EXPECT_TRUE(is_valid_utf8(description));
    EXPECT_EQ(context.dev_url, "http://localhost:1421/");
    EXPECT_EQ(context.dist_dir, "../dist");
    EXPECT_EQ(
        context.bundle.icons,
        (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                  "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(context.bundle.minimum_macos_version, "10.13");
    EXPECT_EQ(context.bundle.minimum_ios_version, "14.0");
}

TEST(AppContext, SecurityPolicyHasFourDirectivesAndNoScriptSource) {
    const std::string policy = build_app_context(own_deployment()).security_policy;
    EXPECT_EQ(policy,
              std::string("default-src 'self'; img-src 'self' data: asset: ") + asset_origin +
                  "; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: " + ipc_origin);
    EXPECT_TRUE(starts_with(policy, "default-src 'self'; img-src 'self' data: asset: "));
    std::vector<std::string> directives;
    for (std::size_t start = 0;;) {
        std::size_t end = policy.find("; ", start);
        directives.push_back(policy.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    ASSERT_EQ(directives.size(), 4u);
    EXPECT_EQ(directives[2], "style-src 'self' 'unsafe-inline'");
    EXPECT_TRUE(starts_with(directives[3], "connect-src 'self' ipc: http://"));
    EXPECT_EQ(policy.find("script-src"), std::string::npos);
}

TEST(AppContext, TheMainWindowRecord) {
    const WindowSpec main = build_app_context(own_deployment()).main_window;
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(main.title, "Quillmar");
    EXPECT_EQ(main.width, 460);
    EXPECT_EQ(main.height, 560);
    EXPECT_TRUE(main.centered);
    EXPECT_FALSE(main.resizable);
    EXPECT_FALSE(main.maximizable);
    EXPECT_TRUE(main.minimizable);
    EXPECT_TRUE(main.closable);
    EXPECT_FALSE(main.visible);  // hidden until the back end shows it
    EXPECT_FALSE(main.decorations);
    EXPECT_TRUE(main.dark_theme);
    EXPECT_EQ(main.background_rgba, 0x0b0d12ffu);
    EXPECT_TRUE(main.file_drop);
    EXPECT_TRUE(main.focus);
    EXPECT_TRUE(main.focusable);
    EXPECT_TRUE(main.shadow);
    EXPECT_FALSE(main.transparent);
    EXPECT_FALSE(main.always_on_top);
    EXPECT_FALSE(main.skip_taskbar);
}

TEST(AppContext, UpdaterAndTelemetryComeFromTheDeploymentSettings) {
    DeploymentSettings deployment = own_deployment();
    AppContext context = build_app_context(deployment);
    EXPECT_EQ(context.updater.endpoints, deployment.update_endpoints);
    EXPECT_EQ(context.updater.pubkey, "a2V5IHRleHQ=");
    EXPECT_EQ(context.updater.install_mode, "passive");
    EXPECT_EQ(context.telemetry_host, "https://metrics.example.net");
}

TEST(AppContext, TheBuildsOwnDeploymentSettingsHaveTheirShapes) {
    DeploymentSettings deployment = build_deployment_settings();
    ASSERT_EQ(deployment.update_endpoints.size(), 2u);
    EXPECT_TRUE(starts_with(deployment.update_endpoints[0], "https://"));
    EXPECT_TRUE(ends_with(deployment.update_endpoints[0], "/quillmar/latest.json"));
    EXPECT_TRUE(starts_with(deployment.update_endpoints[1], "https://"));
    EXPECT_TRUE(ends_with(deployment.update_endpoints[1], "/latest.json"));
    EXPECT_TRUE(starts_with(deployment.telemetry_host, "https://"));

    // A minisign public-key file: a comment line and the key line (the
    // "Ed" algorithm, an 8-byte key id and the 32-byte key, in Base64).
    auto file = base64_decode(deployment.update_pubkey);
    ASSERT_TRUE(file);
    std::size_t first_break = file->find('\n');
    ASSERT_NE(first_break, std::string::npos);
    EXPECT_TRUE(starts_with(*file, "untrusted comment: "));
    std::string key_line = file->substr(first_break + 1);
    if (ends_with(key_line, "\n")) key_line.pop_back();
    auto key = base64_decode(key_line);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), 42u);
    EXPECT_EQ(key->substr(0, 2), "Ed");
}

}  // namespace
}  // namespace quillmar
