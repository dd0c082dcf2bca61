#include "shell/launcher_state.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>

#include "shell/utf8_text.hpp"

namespace brenmoor::shell {

bool is_busy_phase(std::string_view phase) {
    static constexpr std::array kBusy{kPhaseChecking, kPhaseDownloading, kPhaseInstalling,
                                      kPhaseRunning};
    return std::ranges::find(kBusy, phase) != kBusy.end();
}

std::string to_json(const LauncherState& state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    auto text = [&](const char* key, const std::string& value) {
        writer.Key(key);
        const std::string valid = to_valid_utf8(value);
        writer.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
    };
    writer.StartObject();
    text("phase", state.phase);
    text("detail", state.detail);
    text("platform", state.platform);
    text("version", state.version);
    writer.Key("done");
    writer.Uint64(state.done);
    writer.Key("total");
    writer.Uint64(state.total);
    writer.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

}  // namespace brenmoor::shell
