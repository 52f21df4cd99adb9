// The main of the test programs. It ends the process as the application
// does: the code under test leaves threads of its own running (pool
// workers, detached readers) that may still be at work when the last test
// is done, and static destructors run under them crashed a passing program
// at exit on a loaded machine. What a test program must end (a private bus,
// say) ends in a test environment's TearDown.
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
