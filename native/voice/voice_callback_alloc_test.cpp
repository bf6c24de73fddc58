// The audio callbacks run on device threads: they must not allocate. This
// binary counts operator new calls made on the test's thread while counting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "native/voice/voice_test_support.h"

namespace {
thread_local bool g_counting = false;
thread_local std::size_t g_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace Brask {
namespace {

TEST(VoiceCallbacks, CaptureAndMixAllocateNothing) {
  VoiceTestEngine t;
  t.engine->talking = true;
  for (std::uint32_t id = 1; id <= 128; ++id) {
    t.engine->set_speaker_properties({id, 1, 1, 1600, 1});
    t.engine->set_speaker_position(id, {float(id), 10, 0});
    VoiceSpeakerSlot& slot = *t.engine->find_slot(id);
    slot.pcm_write = 3;
  }
  std::vector<float> mic(4800, 0.1f);
  std::vector<float> out(2 * 1024);
  g_counting = true;
  g_allocations = 0;
  { std::vector<int> probe(10); }
  ASSERT_EQ(g_allocations, 1u) << "the counter sees this thread's allocations";
  g_allocations = 0;
  for (int i = 0; i < 10; ++i) {
    on_voice_capture(*t.engine, mic.data(), 4800);
    on_voice_playback(*t.engine, out.data(), 1024);
  }
  g_counting = false;
  EXPECT_EQ(g_allocations, 0u);
  EXPECT_EQ(t.engine->counters.capture_frames_queued.load(), 31u);
}

}  // namespace
}  // namespace Brask
