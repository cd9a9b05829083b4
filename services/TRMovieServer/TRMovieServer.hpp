#pragma once
// TRMovieServer: the root object of the movie frame service. Per client
// key it opens a movie, decodes the frame shown at a time into XRGB8
// pixel buffers whose memory is shared segments (SegmentPool), and answers
// the segment's name and the frame's geometry; releasing a key, or the
// client's death, unmaps and unlinks every segment of the key.
// Decoding goes through media::DecompressionSession: from the sync sample
// at or before the wanted one, or on from the last decoded sample when
// that is nearer; a time past the end shows the last frame.
// Errors: a movie or frame that cannot be had is answered as NO or a nil
// reply value; the handler throws nothing of its own (the services' shape,
// services/ARCHITECTURE.md).
// Threads: the service calls it on its one thread.
#include "SegmentPool.hpp"

#include "ipc/Service.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "media/Movie.hpp"
#include "media/VideoDecode.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace services {

class TRMovieServer final : public ipc::Handler {
public:
    /// configureMovieAtPath:forSize:andKey:
    bool configureMovie(const fnd::String& path, fnd::Size size, const fnd::String& key);
    /// imageFromMovieForKey:atTime: (nil for an unknown key or no frame).
    fnd::Ref<fnd::Dictionary> imageFromMovie(const fnd::String& key, double seconds);
    /// releaseStuffForKey:
    void releaseStuff(const fnd::String& key);

    fnd::Value invoke(std::string_view selector, std::span<const fnd::Value> in, std::vector<fnd::Value>& out) override;
    void hostAppDied() override { records_.clear(); }

    // What the tests look at.
    int64_t decodedSampleCount(const fnd::String& key) const;
    /// The number of new-movie properties the platform would have set (3 for
    /// "mpg" and "mpeg" in any case, else 4).
    int openPropertyCount(const fnd::String& key) const;
    size_t segmentCount(const fnd::String& key) const;

private:
    // One key's movie. Its frames give their memory back to `buffers`, so
    // the pool is declared first and goes last; a record is never assigned
    // over (that would free the pool before the frames), only destroyed whole.
    struct Record {
        Record() = default;
        Record(const Record&) = delete;
        Record& operator=(const Record&) = delete;
        std::unique_ptr<SegmentPool> buffers;
        fnd::Ref<media::Movie> movie;
        fnd::Ref<media::Track> track;
        fnd::Ref<media::VisualContext> context;
        std::unique_ptr<media::DecompressionSession> session;
        std::optional<fnd::AffineRecord> transform;
        int openProperties = 4;
    };
    const Record* find(const fnd::String& key) const;
    std::map<std::string, std::unique_ptr<Record>> records_;
};

} // namespace services
