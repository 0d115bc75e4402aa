// One main for every test executable: GoogleTest, plus the process-wide
// set-up that the program's own start-up would do.
#include <gtest/gtest.h>

#include "support/TestEnv.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testenv::init(argv[0]);
    return RUN_ALL_TESTS();
}
