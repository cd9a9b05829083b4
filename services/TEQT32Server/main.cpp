// TEQT32Server: the movie-export steps of the slideshow exporter, served to
// it over the socket it was started with.
#include "TEQT32Server.hpp"

#include "../protocols/ServiceProtocols.hpp"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 255;
    services::TEQT32Server root(services::TEQT32Server::bundledPresetPath());
    return ipc::runService(argc, argv, services::movieExportProtocol(), root);
}
