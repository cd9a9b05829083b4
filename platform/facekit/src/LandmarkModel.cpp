// The landmark model over dlib's shape predictor: the only source that
// includes dlib (its headers are heavy), compiled outside the unity batches.
#include "LandmarkModel.hpp"
#include "fnd/Log.hpp"
#include <dlib/image_processing/generic_image.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/serialize.h>
#include <cmath>
#include <filesystem>
#include <fstream>

#ifndef FACEKIT_LANDMARK_MODEL
#define FACEKIT_LANDMARK_MODEL "/usr/share/dlib/shape_predictor_68_face_landmarks.dat"
#endif

namespace {

// A read-only view of caller-owned grey pixels in dlib's generic image form.
struct GrayView {
    const uint8_t* pixels;
    long columns, rows;
    long rowBytes;
};

// The generic-image functions dlib finds by argument-dependent lookup.
long num_rows(const GrayView& v) { return v.rows; }
long num_columns(const GrayView& v) { return v.columns; }
const void* image_data(const GrayView& v) { return v.pixels; }
long width_step(const GrayView& v) { return v.rowBytes; }

} // namespace

namespace dlib {
template<>
struct image_traits<GrayView> {
    typedef unsigned char pixel_type;
};
} // namespace dlib

namespace facekit::detail {

class LandmarkModel {
public:
    dlib::shape_predictor predictor;
};

void LandmarkModelDeleter::operator()(LandmarkModel* model) const noexcept { delete model; }

const char* defaultLandmarkModelPath() noexcept { return FACEKIT_LANDMARK_MODEL; }

LandmarkModelPtr loadLandmarkModel(const std::string& path) noexcept
{
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return nullptr;
        LandmarkModelPtr model(new LandmarkModel);
        dlib::deserialize(model->predictor, in);
        if (model->predictor.num_parts() != 68)
            return nullptr;
        return model;
    } catch (...) {
        return nullptr;
    }
}

const LandmarkModel* sharedLandmarkModel() noexcept
{
    // Loaded once, on first need (reading the model takes a while), and kept
    // to the process's end.
    static const LandmarkModel* const shared = [] {
        LandmarkModelPtr model = loadLandmarkModel(defaultLandmarkModelPath());
        if (!model)
            fnd::log("Face kit: the landmark model \"%s\" could not be read; facial points are estimated "
                     "from the eyes",
                defaultLandmarkModelPath());
        return model.release();
    }();
    return shared;
}

bool fitLandmarks(const LandmarkModel& model, const uint8_t* gray, int width, int height, size_t rowBytes,
    const LandmarkBox& box, Landmarks68& out) noexcept
{
    try {
        const GrayView view { gray, width, height, long(rowBytes) };
        const dlib::rectangle rect(std::lround(box.left), std::lround(box.top), std::lround(box.right),
            std::lround(box.bottom));
        const dlib::full_object_detection shape = model.predictor(view, rect);
        if (shape.num_parts() != out.size())
            return false;
        for (unsigned long i = 0; i < shape.num_parts(); ++i)
            out[i] = { double(shape.part(i).x()), double(shape.part(i).y()) };
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace facekit::detail
