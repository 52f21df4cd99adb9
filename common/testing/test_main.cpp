// The main of the test programs. It ends the process as the application
// does: the code under test leaves work on its process-wide pools (a
// subscription sync a snapshot schedules, say) that may still run when the
// last test is done, and static destructors run under it crashed a passing
// program at exit on a loaded machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    int status = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
