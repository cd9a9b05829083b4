// TRMovieServer: decodes, for the renderer, the movies whose codecs the
// renderer does not decode in its own process, into shared frames.
#include "TRMovieServer.hpp"

#include "../protocols/ServiceProtocols.hpp"

#include "ipc/Service.hpp"

#include <cstdlib>

int main(int argc, char** argv)
{
    // This program is where refused codecs are decoded: it takes every one.
    ::setenv("MEDIA_OUT_OF_PROCESS_DECODE", "none", 1);
    services::TRMovieServer root;
    return ipc::runService(argc, argv, services::movieFrameProtocol(), root);
}
