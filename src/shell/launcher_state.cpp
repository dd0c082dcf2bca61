#include "shell/launcher_state.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "updater/text/shown_text.hpp"

namespace brenmoor::shell {

std::string_view phase_text(LauncherPhase phase) {
    switch (phase) {
        case LauncherPhase::checking:
            return updater::run_phase_text(updater::RunPhase::checking);
        case LauncherPhase::downloading:
            return updater::run_phase_text(updater::RunPhase::downloading);
        case LauncherPhase::installing:
            return updater::run_phase_text(updater::RunPhase::installing);
        case LauncherPhase::running:
            return "running";
        case LauncherPhase::ready:
            return "ready";
        case LauncherPhase::missing:
            return "missing";
        case LauncherPhase::error:
            return "error";
    }
    return {};
}

LauncherPhase launcher_phase(updater::RunPhase phase) {
    switch (phase) {
        case updater::RunPhase::checking:
            return LauncherPhase::checking;
        case updater::RunPhase::downloading:
            return LauncherPhase::downloading;
        case updater::RunPhase::installing:
            return LauncherPhase::installing;
    }
    return LauncherPhase::checking;
}

bool is_busy_phase(LauncherPhase phase) {
    switch (phase) {
        case LauncherPhase::checking:
        case LauncherPhase::downloading:
        case LauncherPhase::installing:
        case LauncherPhase::running:
            return true;
        case LauncherPhase::ready:
        case LauncherPhase::missing:
        case LauncherPhase::error:
            return false;
    }
    return false;
}

std::string to_json(const LauncherState& state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    auto text = [&](const char* key, std::string_view value) {
        writer.Key(key);
        const std::string valid = text::to_valid_utf8(value);
        writer.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
    };
    writer.StartObject();
    text("phase", phase_text(state.phase));
    text("detail", state.detail);
    text("platform", state.platform);
    text("version", state.version);
    writer.Key("done");
    writer.Uint64(state.done);
    writer.Key("total");
    writer.Uint64(state.total);
    writer.Key("first_install");
    writer.Bool(state.first_install);
    writer.Key("lock_held");
    writer.Bool(state.lock_held);
    writer.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

}  // namespace brenmoor::shell
