#include "app/offline_detail.hpp"

namespace brenmoor::app {

std::string_view offline_sentence(updater::ServerTrouble trouble) {
    using updater::ServerTrouble;
    switch (trouble) {
        case ServerTrouble::out_of_reach:
            return kOfflineOutOfReach;
        case ServerTrouble::insecure:
            return kOfflineInsecure;
        case ServerTrouble::busy:
            return kOfflineBusy;
        case ServerTrouble::not_served:
            return kOfflineNotServed;
        case ServerTrouble::invalid:
            return kOfflineInvalid;
        case ServerTrouble::untrusted:
            return kOfflineUntrusted;
        case ServerTrouble::expired:
            return kOfflineExpired;
        case ServerTrouble::older:
            return kOfflineOlder;
    }
    return kOfflineOutOfReach;
}

std::string_view server_trouble_name(updater::ServerTrouble trouble) {
    using updater::ServerTrouble;
    switch (trouble) {
        case ServerTrouble::out_of_reach:
            return "out_of_reach";
        case ServerTrouble::insecure:
            return "insecure";
        case ServerTrouble::busy:
            return "busy";
        case ServerTrouble::not_served:
            return "not_served";
        case ServerTrouble::invalid:
            return "invalid";
        case ServerTrouble::untrusted:
            return "untrusted";
        case ServerTrouble::expired:
            return "expired";
        case ServerTrouble::older:
            return "older";
    }
    return {};
}

}  // namespace brenmoor::app
