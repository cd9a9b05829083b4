// Glprobe: answers by its exit status whether the graphics can do what the
// application needs: 0 yes, 1 no (every failure on the way included).

#include "tools/glprobe/ProbeChoice.hpp"

int main(int argc, char** argv)
{
    const bool present = glprobe::testForArguments(argc, argv) == glprobe::ProbeTest::DisplayAcceleration
        ? glprobe::displayTest()
        : glprobe::fragmentProgramTest();
    return present ? 0 : 1;
}
