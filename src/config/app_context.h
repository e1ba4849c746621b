#pragma once
// The app configuration compiled into the program: identity, the main
// window, the pages' security policy and the updater's configuration.
// Deployment values (endpoints, key, telemetry host) come from the build.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ports/framework.h"

namespace quillmar {

struct DeploymentSettings {
    std::vector<std::string> update_endpoints;
    std::string update_pubkey;  // base64 of the minisign public-key file
    std::string telemetry_host;
};

// The values this build was configured with.
DeploymentSettings build_deployment_settings();

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string install_mode;  // "passive"
};

struct PackageInfo {
    std::string name;
    std::string product_name;
    std::string version;
    std::vector<std::string> authors;
    std::string description;
};

// Packaging data: not used while the program runs.
struct BundleSettings {
    std::vector<std::string> icons;
    std::string minimum_macos_version;
    std::string minimum_ios_version;
};

struct AppContext {
    std::string identifier;
    std::string product_name;
    std::string version;
    PackageInfo package;
    WindowSpec main_window;
    std::string security_policy;
    std::string dev_url;
    std::string dist_dir;
    BundleSettings bundle;
    UpdaterConfig updater;
    std::string telemetry_host;
    // The default window icon, 32 x 32 RGBA (config/window_icon.h).
    std::span<const std::uint8_t> window_icon;
};

inline constexpr const char* asset_origin = "http://asset.localhost";
inline constexpr const char* ipc_origin = "http://ipc.localhost";

AppContext build_app_context(const DeploymentSettings& deployment);

}  // namespace quillmar
