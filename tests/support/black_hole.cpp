#include "support/black_hole.hpp"

#include <gtest/gtest.h>

namespace brenmoor::testing {

BlackHole::BlackHole() : socket_(LoopbackSocket::listen(64)) {
    EXPECT_TRUE(socket_) << "the black hole could not listen";
}

}  // namespace brenmoor::testing
