// The audio callbacks run on device threads: they must not allocate. This
// binary counts operator new calls made on the test's thread.
#include <gtest/gtest.h>

#include <vector>

#include "native/voice/voice_test_support.h"
#include "testing/alloc_counter/alloc_counter.h"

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
  const std::size_t probe_start = Testing::thread_allocations();
  { std::vector<int> probe(10); }
  ASSERT_EQ(Testing::thread_allocations() - probe_start, 1u) << "the counter sees this thread's allocations";
  const std::size_t start = Testing::thread_allocations();
  for (int i = 0; i < 10; ++i) {
    on_voice_capture(*t.engine, mic.data(), 4800);
    on_voice_playback(*t.engine, out.data(), 1024);
  }
  EXPECT_EQ(Testing::thread_allocations() - start, 0u);
  EXPECT_EQ(t.engine->counters.capture_frames_queued.load(), 31u);
}

}  // namespace
}  // namespace Brask
