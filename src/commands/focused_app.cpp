#include "commands/focused_app.h"

#include <algorithm>

#include "shell/app.h"
#include "util/base64.h"
#include "util/io.h"
#include "util/json.h"
#include "util/unicode.h"
#include "util/utf.h"

namespace quillmar {

namespace {

std::string icon_data_address(App& app, const fs::path& executable) {
    auto icon = app.system().executable_icon(executable);
    if (!icon || icon->width == 0 || icon->height == 0) return "";
    apply_icon_mask(*icon);
    auto png = app.ports.png.encode_rgba(icon->width, icon->height, icon->rgba);
    if (!png) return "";
    return "data:image/png;base64," + base64_encode(*png);
}

}  // namespace

FocusedAppCache& focused_app_cache() {
    static FocusedAppCache cache;
    return cache;
}

std::string display_name(const fs::path& executable) {
    std::string file = path_text(executable.filename());
    if (file.empty() || file == "." || file == "..") return "";
    auto dot = file.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
    if (stem.empty()) return "";
    std::u32string chars = utf8_to_utf32_lossy(stem);
    std::string first;
    append_utf8(first, chars[0]);
    return to_upper_full(first) + stem.substr(first.size());
}

void apply_icon_mask(IconPixels& icon) {
    auto& pixels = icon.rgba;
    for (std::size_t i = 3; i < pixels.size(); i += 4)
        if (pixels[i] != 0) return;
    if (!icon.mask_rgba) {
        for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
        return;
    }
    const auto& mask = *icon.mask_rgba;
    std::size_t count = std::min(pixels.size(), mask.size()) / 4;
    for (std::size_t p = 0; p < count; ++p) pixels[p * 4 + 3] = mask[p * 4] == 0 ? 255 : 0;
}

FocusedApp focused_app_info(App& app) { return focused_app_info(app, focused_app_cache()); }

FocusedApp focused_app_info(App& app, FocusedAppCache& cache) {
    auto executable = app.system().foreground_executable();
    if (!executable) return {};
    std::string key = path_text(*executable);
    std::lock_guard lock(cache.mutex);
    if (cache.path == key) return cache.answer;
    FocusedApp answer{icon_data_address(app, *executable), display_name(*executable)};
    cache.path = key;
    cache.answer = answer;
    return answer;
}

std::string focused_app_json(const FocusedApp& info) {
    return "{\"icon\":" + json_quote(info.icon) + ",\"name\":" + json_quote(info.name) + "}";
}

}  // namespace quillmar
