#include "config/app_context.h"

#include "config/window_icon.h"

#include "deployment.h"

namespace quillmar {

DeploymentSettings build_deployment_settings() {
    return DeploymentSettings{
        {QUILLMAR_UPDATE_ENDPOINT_MIRROR, QUILLMAR_UPDATE_ENDPOINT_HOST},
        QUILLMAR_UPDATE_PUBKEY,
        QUILLMAR_TELEMETRY_HOST,
    };
}

AppContext build_app_context(const DeploymentSettings& deployment) {
    AppContext context;
    context.identifier = "com.quillmar.app";
    context.product_name = "Quillmar";
    context.version = "0.1.21";
    context.package =
        PackageInfo{"quillmar",
                    "Quillmar",
                    "0.1.21",
                    {},
                    "Ditado por voz global \u2014 fala em qualquer campo de texto do Windows"};

    WindowSpec& main = context.main_window;
    main.label = "main";
    main.page = "index.html";
    main.title = "Quillmar";
    main.width = 460;
    main.height = 560;
    main.centered = true;
    main.resizable = false;
    main.maximizable = false;
    main.minimizable = true;
    main.closable = true;
    main.dark_theme = true;
    main.file_drop = true;
    main.visible = false;
    main.decorations = false;
    main.background_rgba = 0x0b0d12ff;
    main.focus = true;
    main.focusable = true;
    main.shadow = true;
    main.transparent = false;
    main.always_on_top = false;
    main.skip_taskbar = false;

    context.security_policy =
        std::string("default-src 'self'; img-src 'self' data: asset: ") + asset_origin +
        "; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: " + ipc_origin;
    context.dev_url = "http://localhost:1421/";
    context.dist_dir = "../dist";
    context.bundle = BundleSettings{{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                     "icons/icon.icns", "icons/icon.ico"},
                                    "10.13",
                                    "14.0"};
    context.updater =
        UpdaterConfig{deployment.update_endpoints, deployment.update_pubkey, "passive"};
    context.telemetry_host = deployment.telemetry_host;
    context.window_icon = window_icon_rgba;
    return context;
}

}  // namespace quillmar
