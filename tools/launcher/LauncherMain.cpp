// launcher: restarts the application once the running one has quit, for
// the chosen processor architecture. Exit status 0 after a successful
// start, 255 on every failure.

#include "tools/launcher/Relaunch.hpp"

int main(int argc, char** argv)
{
    const std::optional<launcher::LaunchRequest> request = launcher::parseArguments(argc, argv);
    if (!request)
        return launcher::kExitFailure;
    return launcher::relaunch(*request);
}
