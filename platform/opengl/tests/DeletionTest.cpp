// Deferred deletion: GL objects dropped where their owner is not current are
// deleted at the owner's next lock, once.

#include "gl/Context.hpp"
#include "gl/Framebuffer.hpp"
#include "gl/Texture.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include <thread>
#include <vector>

namespace {

// Checks when GL names are really deleted after their C++ owners let go of them. Textures,
// renderbuffers and programs go through a queue of the share group, which a lock of either context
// empties. Framebuffers go through a queue of the context that made them. The tests drop objects
// with no context, a sharer or the wrong context current, then compare the pending counts with
// what GL still reports as alive.
class Deletion : public ::testing::Test {
protected:
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        format_ = gltest::windowFormat();
        ASSERT_TRUE(format_);
        a_ = gl::Context::create(*format_);
        b_ = gl::Context::create(*format_, a_.get());
        ASSERT_TRUE(a_ && b_);
    }

    // How many of `names` are still live textures, seen under `context`.
    int liveTextures(gl::Context& context, const std::vector<unsigned>& names)
    {
        // Taking the context already runs the queued deletions, so the count describes the state
        // after them.
        gl::ScopedCurrent current(context);
        int live = 0;
        for (unsigned name : names)
            live += glIsTexture(name) == GL_TRUE;
        return live;
    }

    fnd::Ref<gl::PixelFormat> format_;
    fnd::Ref<gl::Context> a_, b_;
};

TEST_F(Deletion, TexturesDroppedWithoutAContextWaitForTheNextLock)
{
    std::vector<gl::Texture> textures;
    std::vector<unsigned> names;
    {
        gl::ScopedCurrent current(*a_);
        for (int i = 0; i < 3; ++i) {
            textures.push_back(gl::Texture::create(GL_TEXTURE_2D, 8, 8, GL_RGBA8));
            ASSERT_TRUE(textures.back());
            // The names are copied out because the Texture objects are gone by the time GL is
            // asked about them.
            names.push_back(textures.back().name());
        }
    }
    {
        // A stays current here while another thread, with no context, drops
        // the textures: they are queued and still live.
        gl::ScopedCurrent current(*a_);
        std::thread dropper([&] {
            // A's lock belongs to the main thread. This thread has nothing current, so the
            // textures it drops cannot be deleted here.
            EXPECT_EQ(gl::Context::current(), nullptr);
            textures.clear();
        });
        dropper.join();
        EXPECT_EQ(a_->shareGroup().pendingDeletions(), 3u);
        int live = 0;
        // Asks GL under the lock already held. liveTextures takes a context anew, and doing that
        // with B below is what empties the queue.
        for (unsigned name : names)
            live += glIsTexture(name) == GL_TRUE;
        EXPECT_EQ(live, 3);
    }

    // The next lock of any context of the group deletes them.
    EXPECT_EQ(liveTextures(*b_, names), 0);
    EXPECT_EQ(a_->shareGroup().pendingDeletions(), 0u);
}

// B shares A's textures, so with B current the name can be deleted directly: nothing is queued and
// GL stops knowing the name.
TEST_F(Deletion, DroppedUnderASharerIsDeletedAtOnce)
{
    gl::Texture texture;
    {
        gl::ScopedCurrent current(*a_);
        texture = gl::Texture::create(GL_TEXTURE_RECTANGLE, 4, 4, GL_RGBA8);
        ASSERT_TRUE(texture);
    }
    // Kept for the query after reset, when the object no longer holds the name.
    const unsigned name = texture.name();
    {
        gl::ScopedCurrent current(*b_);
        texture.reset();
        EXPECT_EQ(b_->shareGroup().pendingDeletions(), 0u);
        EXPECT_EQ(glIsTexture(name), GL_FALSE);
    }
}

// A move must hand the name over and leave the source empty. Everything after the first block runs
// with no context current, so each real drop shows up as one queued deletion.
TEST_F(Deletion, MovedObjectsAreDeletedOnce)
{
    gl::Texture first;
    gl::Renderbuffer depth;
    gl::Program program;
    {
        gl::ScopedCurrent current(*a_);
        first = gl::Texture::create(GL_TEXTURE_2D, 4, 4, GL_RGBA8);
        depth = gl::Renderbuffer::create(GL_DEPTH_COMPONENT24, 4, 4);
        program = gl::Program::createFragment("#version 120\nvoid main() { gl_FragColor = gl_Color; }\n");
        ASSERT_TRUE(first && depth && program);
    }
    gl::Texture second = std::move(first);
    gl::Texture third(std::move(second));
    gl::Renderbuffer depth2 = std::move(depth);
    gl::Program program2(std::move(program));
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    // Resetting the four moved-from objects must queue nothing, or their names would be deleted
    // twice.
    first.reset();
    second.reset();
    depth.reset();
    program.reset();
    EXPECT_EQ(a_->shareGroup().pendingDeletions(), 0u);
    third.reset();
    depth2.reset();
    program2.reset();
    // A second reset of the same object adds nothing: the count stays at 3, for one texture, one
    // renderbuffer and one program.
    third.reset();
    EXPECT_EQ(a_->shareGroup().pendingDeletions(), 3u);
    // Taking the lock is enough to run the three deletions; no further call is needed.
    gl::ScopedCurrent current(*a_);
    EXPECT_EQ(a_->shareGroup().pendingDeletions(), 0u);
}

TEST_F(Deletion, FramebuffersWaitForTheirOwnContext)
{
    gl::Framebuffer fbo;
    unsigned name = 0;
    {
        gl::ScopedCurrent current(*a_);
        fbo = gl::Framebuffer::create();
        // The name becomes a framebuffer object at its first bind. Without this, glIsFramebuffer
        // would be false at the end whether or not the deletion ran.
        fbo.bind();
        name = fbo.name();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    {
        // B shares A's textures, not its framebuffers: dropping it here queues it.
        gl::ScopedCurrent current(*b_);
        fbo.reset();
        // The entry waits in A's own queue, since B cannot delete a framebuffer that belongs to A.
        EXPECT_EQ(a_->ownObjects().pending(), 1u);
    }
    gl::ScopedCurrent current(*a_);
    EXPECT_EQ(a_->ownObjects().pending(), 0u);
    EXPECT_EQ(glIsFramebuffer(name), GL_FALSE);
}

TEST_F(Deletion, NamesOutlivingTheirGroupAreDropped)
{
    gl::Texture texture;
    auto alone = gl::Context::create(*format_);
    ASSERT_TRUE(alone);
    {
        gl::ScopedCurrent current(*alone);
        texture = gl::Texture::create(GL_TEXTURE_2D, 4, 4, GL_RGBA8);
        ASSERT_TRUE(texture);
    }
    // This reference keeps the group object alive after its context is gone, so that its count can
    // still be read at the end.
    fnd::Ref<gl::ShareGroup> group = fnd::Ref<gl::ShareGroup>::retain(texture.shareGroup());
    alone = nullptr; // the names die with the group's last context
    texture.reset();
    // No context is left to run a deletion, so the dropped name must not stay queued.
    EXPECT_EQ(group->pendingDeletions(), 0u);
}

TEST_F(Deletion, BadSizesGiveEmptyObjectsWithOneLogLine)
{
    gl::ScopedCurrent current(*a_);
    const int limit = a_->info().maxTextureSize;
    // Each pair has one bad side: zero, negative, one above the limit and twice the limit.
    const int sizes[][2] = { { 0, 4 }, { 4, -1 }, { limit + 1, 4 }, { 4, limit * 2 } };
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
        gltest::LogCapture capture;
        EXPECT_FALSE(gl::Texture::create(GL_TEXTURE_2D, size[0], size[1], GL_RGBA8));
        EXPECT_FALSE(gl::Renderbuffer::create(GL_RGBA8, size[0], size[1]));
        // One line comes from the texture and one from the renderbuffer. The GL error check after
        // it requires that the refusal leaves no error behind.
        EXPECT_EQ(capture.lines().size(), 2u);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    gltest::LogCapture capture;
    EXPECT_FALSE(gl::Texture::create(0x1234, 4, 4, GL_RGBA8));
    EXPECT_EQ(capture.lines().size(), 1u);
}

// A plain TEST without the fixture, so no context exists in it. Both creations must give empty
// objects and log the reason once each.
TEST(DeletionWithoutContext, CreationNeedsACurrentContext)
{
    GL_REQUIRE_CONTEXT();
    gltest::LogCapture capture;
    EXPECT_FALSE(gl::Texture::create(GL_TEXTURE_2D, 4, 4, GL_RGBA8));
    EXPECT_FALSE(gl::Framebuffer::create());
    EXPECT_EQ(capture.count("no context is current"), 2u);
}

} // namespace
