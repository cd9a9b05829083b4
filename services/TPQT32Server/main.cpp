// TPQT32Server: beat analysis for the producer of the files its own
// analyzer does not read, above all the sound of movies.
#include "MovieSoundSource.hpp"
#include "TPQT32Server.hpp"

#include "../protocols/ServiceProtocols.hpp"

#include "TavoloProducer/catalogues/beats/TPAudioAnalyzer.hpp"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 255;
    tavolo::beats::TPAudioAnalyzer::initialize();
    services::MovieSoundSource::install();
    services::TPQT32Server root;
    return ipc::runService(argc, argv, services::audioAnalysisProtocol(), root);
}
