#include "updater/progress.hpp"

namespace brenmoor::updater {

std::string_view run_phase_text(RunPhase phase) {
    switch (phase) {
        case RunPhase::checking:
            return "checking";
        case RunPhase::downloading:
            return "downloading";
        case RunPhase::installing:
            return "installing";
    }
    return {};
}

}  // namespace brenmoor::updater
