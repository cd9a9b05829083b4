/*
 * Builds the list of classes that decoding an archive of producer objects may create, after
 * running the document's class set-up. Asking for the list is what triggers that set-up, so a
 * caller should get it before it starts to decode.
 */
#include "TavoloProducer/document/document/TPProducerArchiveClasses.hpp"

#include "TavoloProducer/document/document/TPDocumentClassSetUp.hpp"

#include "TavoloProducer/document/animatedsets/TPLayerAnimatedSet.hpp"

#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/audio/TPSong.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/frames/TPFrame.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/Shadow.hpp"

// The vector belongs to the caller, but its pointers refer to the classes' static descriptions and
// must not be deleted.
std::vector<const fnd::ClassInfo*> TPProducerArchiveClasses()
{
    // The class mappings are in place before anything is decoded.
    TPDocumentSetUpClass();
    // A class that becomes part of the archived model needs its entry here as well, since the
    // unarchiver takes this as its allow-list. The text attribute classes are needed because
    // styled texts carry them as values.
    return { &TPLayer::staticClass(), &TPLayerSerializer::staticClass(), &TPEffectContainer::staticClass(),
        &TPAudioPlaylist::staticClass(), &TPSong::staticClass(), &TPFilter::staticClass(), &TPAnimationPath::staticClass(),
        &TPTransition::staticClass(), &TPEffect::staticClass(), &TPSlide::staticClass(), &TPText::staticClass(),
        &TPFrame::staticClass(), &TPAnimationKeyframe1D::staticClass(), &TPAnimationKeyframe2D::staticClass(),
        &TPAnimationKeyframeVector::staticClass(), &TPVector::staticClass(), &TPLayerAnimatedSet::staticClass(),
        &TPAnimatedSet::staticClass(),
        // The attribute values of styled texts (the attributed strings themselves are property-list values).
        &appkit::Color::staticClass(), &appkit::Font::staticClass(), &appkit::ParagraphStyle::staticClass(),
        &appkit::MutableParagraphStyle::staticClass(), &appkit::TextTab::staticClass(), &appkit::Shadow::staticClass() };
}
