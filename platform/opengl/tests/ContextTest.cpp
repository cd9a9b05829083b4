// Contexts: sharing across threads, the lock, and restoring the previous
// current context.

#include "gl/Context.hpp"
#include "gl/Framebuffer.hpp"
#include "gl/Texture.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"
#include "testing/Eventually.hpp"

#include <atomic>
#include <latch>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Exercises locking and sharing with two contexts, the second created as a sharer of the first.
// The fixture creates them but leaves neither current, so each test takes the locks it needs, by
// ScopedCurrent or by lock and unlock. The tests then nest those locks, release them out of order
// or contend for them from other threads, and check which context is current after each step. A
// failed assertion in SetUp keeps the test body from running.
class ContextPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        format_ = gltest::windowFormat();
        ASSERT_TRUE(format_);
        a_ = gl::Context::create(*format_);
        ASSERT_TRUE(a_);
        b_ = gl::Context::create(*format_, a_.get());
        ASSERT_TRUE(b_);
    }
    fnd::Ref<gl::PixelFormat> format_;
    fnd::Ref<gl::Context> a_, b_;
};

TEST_F(ContextPair, SharersFormOneGroup)
{
    // Addresses are compared, so the two contexts must refer to the very same group object.
    EXPECT_EQ(&a_->shareGroup(), &b_->shareGroup());
    auto alone = gl::Context::create(*format_);
    ASSERT_TRUE(alone);
    EXPECT_NE(&alone->shareGroup(), &a_->shareGroup());
}

TEST_F(ContextPair, TextureMadeUnderAIsSeenByBOnAnotherThread)
{
    gl::Texture texture;
    {
        gl::ScopedCurrent current(*a_);
        texture = gl::Texture::create(GL_TEXTURE_RECTANGLE, 2, 2, GL_RGBA8);
        ASSERT_TRUE(texture);
        const uint8_t bgra[16] = { 10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255 };
        ASSERT_TRUE(gl::uploadTexture(texture, bgra, 8, GL_BGRA, GL_UNSIGNED_BYTE));
        // Waits until the upload is complete, so that the other context reads finished contents.
        glFinish();
    }
    bool isTexture = false;
    uint8_t pixel[16] = {};
    // The plain result variables need no lock, because they are read after join, which orders the
    // thread's writes before the checks.
    std::thread other([&] {
        gl::ScopedCurrent current(*b_);
        isTexture = glIsTexture(texture.name()) == GL_TRUE;
        gl::readTexture(texture, pixel, 8, GL_BGRA, GL_UNSIGNED_BYTE);
    });
    other.join();
    EXPECT_TRUE(isTexture);
    EXPECT_EQ(pixel[0], 10);
    EXPECT_EQ(pixel[1], 20);
    EXPECT_EQ(pixel[2], 30);
    gl::ScopedCurrent current(*a_);
    // `current` is declared after `texture` and so would be destroyed first. The explicit reset
    // drops the texture while A is still current.
    texture.reset();
}

// The main thread holds B while a second thread asks for it. The waiter must block until the
// unlock and then find B current, with no log line on the way.
TEST_F(ContextPair, SecondThreadWaitsForTheHolderAndNeverMeetsBadAccess)
{
    gltest::LogCapture capture;
    ASSERT_TRUE(b_->lock());
    std::atomic<pid_t> waiterTid { 0 };
    std::atomic<bool> waiterLocked { false };
    std::atomic<bool> waiterCurrentOk { false };
    std::thread waiter([&] {
        // The kernel thread id is published just before the blocking call, so the main thread can
        // look up whether this thread sleeps.
        waiterTid = static_cast<pid_t>(::gettid());
        const bool ok = b_->lock();
        // Set after lock has returned, so a false value seen by the main thread means that the
        // waiter has not got through yet.
        waiterLocked = true;
        waiterCurrentOk = ok && gl::Context::current() == b_.get();
        glClear(GL_COLOR_BUFFER_BIT);
        b_->unlock();
    });
    // Waiting for the thread to be asleep replaces a fixed delay. The id is tested for zero first,
    // since the thread may not have started yet.
    ASSERT_TRUE(lumtest::eventually([&] { return waiterTid != 0 && lumtest::isAsleep(waiterTid); }));
    EXPECT_FALSE(waiterLocked);
    glClear(GL_COLOR_BUFFER_BIT); // still ours while the other thread waits
    b_->unlock();
    waiter.join();
    EXPECT_TRUE(waiterLocked);
    EXPECT_TRUE(waiterCurrentOk);
    EXPECT_EQ(capture.count("EGL_BAD_ACCESS"), 0u);
    EXPECT_EQ(capture.lines().size(), 0u);
}

// Two threads each make 100 rounds of taking A, then B inside it, and check the current context
// after each step. Wrong states are counted in an atomic because both threads may add to it.
TEST_F(ContextPair, TwoThreadsTakingTurnsStayCorrect)
{
    gltest::LogCapture capture;
    std::atomic<int> failures { 0 };
    std::latch start(2);
    auto worker = [&](gl::Context& first, gl::Context& second) {
        // The latch holds each thread until both have arrived, so their rounds overlap.
        start.arrive_and_wait();
        for (int i = 0; i < 100; ++i) {
            gl::ScopedCurrent outer(first);
            if (!outer.ok() || gl::Context::current() != &first)
                ++failures;
            glClear(GL_COLOR_BUFFER_BIT);
            {
                gl::ScopedCurrent inner(second);
                if (!inner.ok() || gl::Context::current() != &second)
                    ++failures;
                glClear(GL_COLOR_BUFFER_BIT);
            }
            // The end of the inner scope must bring the first context back, not leave the thread
            // without one.
            if (gl::Context::current() != &first)
                ++failures;
        }
    };
    // std::thread copies its arguments, so std::ref is needed to hand over the contexts
    // themselves.
    std::thread one(worker, std::ref(*a_), std::ref(*b_));
    std::thread two(worker, std::ref(*a_), std::ref(*b_)); // one lock order: no deadlock
    one.join();
    two.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(capture.lines().size(), 0u);
}

// Nests A, B, A and then B on B, and checks on the way out that each scope brings back the context
// that was current before it. The outermost one brings back none.
TEST_F(ContextPair, ScopedCurrentRestoresThePreviousContext)
{
    EXPECT_EQ(gl::Context::current(), nullptr);
    {
        gl::ScopedCurrent outer(*a_);
        EXPECT_EQ(gl::Context::current(), a_.get());
        {
            gl::ScopedCurrent inner(*b_);
            EXPECT_EQ(gl::Context::current(), b_.get());
            {
                gl::ScopedCurrent again(*a_); // recursive, above another context
                EXPECT_EQ(gl::Context::current(), a_.get());
            }
            EXPECT_EQ(gl::Context::current(), b_.get());
            {
                gl::ScopedCurrent same(*b_); // recursive on top: no switch
                EXPECT_EQ(gl::Context::current(), b_.get());
            }
            EXPECT_EQ(gl::Context::current(), b_.get());
        }
        EXPECT_EQ(gl::Context::current(), a_.get());
    }
    EXPECT_EQ(gl::Context::current(), nullptr);
}

TEST_F(ContextPair, UnlockOutOfOrderKeepsTheTopCurrent)
{
    ASSERT_TRUE(a_->lock());
    ASSERT_TRUE(b_->lock());
    a_->unlock(); // A was below: B stays current
    EXPECT_EQ(gl::Context::current(), b_.get());
    // Making and binding a framebuffer shows that B is usable for GL calls, beyond being reported
    // as current.
    gl::Framebuffer fbo = gl::Framebuffer::create();
    // GL reserves a name first and creates the framebuffer object at its first bind, so the answer
    // changes from false to true across bind.
    EXPECT_EQ(glIsFramebuffer(fbo.name()), GL_FALSE); // made, not yet bound
    fbo.bind();
    EXPECT_EQ(glIsFramebuffer(fbo.name()), GL_TRUE);
    // Framebuffers are not shared between contexts, so this one is dropped while B, which made it,
    // is still current.
    fbo.reset();
    b_->unlock();
    EXPECT_EQ(gl::Context::current(), nullptr);

    // A released context can be taken by another thread at once.
    bool ok = false;
    std::thread other([&] {
        gl::ScopedCurrent current(*a_);
        ok = current.ok();
    });
    other.join();
    EXPECT_TRUE(ok);
}

TEST_F(ContextPair, UnlockWithoutLockIsIgnoredWithALogLine)
{
    gltest::LogCapture capture;
    // This thread holds no lock on A, so the call must leave the current context as it was, none,
    // and log one message.
    a_->unlock();
    EXPECT_EQ(capture.count("has not locked"), 1u);
    EXPECT_EQ(gl::Context::current(), nullptr);
}

} // namespace
