/*
 * Checks the value types the engine code is built on: names, strings, vectors, transforms, soft
 * paths and script container layouts. Several tests look at raw bytes and member offsets as well
 * as results, because engine memory is read by position. The name table and the Version numbers
 * are shared by the whole process, so the tests measure growth of the table rather than its
 * absolute size, and the vector test sets the version again before it ends.
 */
#include "platform/ue4ss/core_types.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/ue4ss/stand_in.h"

namespace RC::Unreal {
namespace {

TEST(FName, NoneFindAndAdd) {
  EXPECT_TRUE(FName().IsNone());
  EXPECT_EQ(FName().ToString(), u"None");
  EXPECT_EQ(FName(u"None"), FName());

  uint32 before = FName::TableSize();
  FName missing(u"NeverAddedNameXyz", FNAME_Find);
  EXPECT_TRUE(missing.IsNone());
  EXPECT_EQ(FName::TableSize(), before);

  // This spelling, in any letter case, must be new to the table, or the count below would not rise
  // by one.
  FName added(u"ReturnValueTestName");
  EXPECT_FALSE(added.IsNone());
  EXPECT_EQ(FName::TableSize(), before + 1);
  // Found again without adding, case-insensitively; first spelling kept.
  EXPECT_EQ(FName(u"returnvaluetestname", FNAME_Find), added);
  EXPECT_EQ(FName(u"RETURNVALUETESTNAME").ToString(), u"ReturnValueTestName");
  EXPECT_EQ(FName::TableSize(), before + 1);
  EXPECT_TRUE(added.Equals(u"ReturnValueTestName"));
  // Looking up unknown text gives None, so an Equals built on such a lookup alone would wrongly
  // match here.
  EXPECT_FALSE(FName().Equals(u"NeverAddedNameXyz"));
}

// Names are read without the table's lock while other threads add: each newest
// entry reads whole and finds its own index again, across new blocks.
TEST(FName, NewestNamesReadWholeWhileOthersAdd) {
  constexpr int kAdders = 3;
  constexpr int kPerAdder = 3000;  // together past a block of the table
  // Holds the full count before any thread starts, so a reader that runs first does not see zero
  // and leave early.
  std::atomic<int> adding{kAdders};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kAdders; ++t) {
    threads.emplace_back([t, &adding] {
      for (int k = 0; k < kPerAdder; ++k) {
        const std::string text = "RaceName" + std::to_string(t) + "x" + std::to_string(k);
        (void)FName(StringType(text.begin(), text.end()), FNAME_Add);
      }
      adding.fetch_sub(1);
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&adding, &wrong] {
      while (adding.load() > 0) {
        // The last index in use at this moment. Adders may move past it at once, but the index
        // must keep naming the same entry.
        const uint32 newest = FName::TableSize() - 1;
        const StringType text = FName(newest, 0).ToString();
        // Round trip: index to text, then text back to index. A half-written entry would give
        // other text or another index.
        if (text == u"None" || FName(text, FNAME_Find).GetComparisonIndex() != newest) wrong.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // The last name of the last adder: thread 2, step 2999.
  EXPECT_EQ(FName(u"RaceName2x2999", FNAME_Find).ToString(), u"RaceName2x2999");
}

TEST(FString, CountIncludesTerminator) {
  FString empty;
  EXPECT_EQ(empty.Num, 0);
  EXPECT_EQ(empty.Data, nullptr);
  FString s(u"abc");
  // Three characters plus the terminator; Len() leaves the terminator out. An empty string has no
  // buffer, so its Num is 0, not 1.
  EXPECT_EQ(s.Num, 4);
  EXPECT_GE(s.Max, 4);
  EXPECT_EQ(s.Data[3], 0);
  EXPECT_EQ(s.Len(), 3);
  FString copy = s;
  EXPECT_NE(copy.Data, s.Data);
  EXPECT_TRUE(copy == FString(u"ABC"));  // engine compares case-insensitively
}

struct VectorCase {
  int major, minor;
  bool doubles;
};

TEST(FVector, LayoutFollowsEngineVersion) {
  // 4.99 stays on floats: the major version decides, however high the minor.
  const VectorCase cases[] = {{4, 27, false}, {5, 0, true}, {5, 4, true}, {4, 99, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    // Set before the vector is built, since its bytes are laid out for the version current at that
    // time.
    Version::Major = c.major;
    Version::Minor = c.minor;
    // All three values are exact in float as well as double, so the comparisons need no tolerance.
    FVector v(1.5, -2.0, 3.25);
    const uint8* b = v.Bytes();
    for (int i = 0; i < 3; ++i) {
      double expect = i == 0 ? 1.5 : (i == 1 ? -2.0 : 3.25);
      if (c.doubles) {
        double d;
        std::memcpy(&d, b + 8 * i, 8);
        EXPECT_EQ(d, expect);
      } else {
        float f;
        std::memcpy(&f, b + 4 * i, 4);
        EXPECT_EQ(f, static_cast<float>(expect));
      }
    }
    EXPECT_EQ(v.GetY(), -2.0);
  }
  // Without this, later tests would run as 4.99, the last case.
  Version::Major = 5;
  Version::Minor = 4;
}

TEST(FTransform, DefaultIsIdentity) {
  FTransform t;
  double q[4], tr[3], sc[3];
  std::memcpy(q, &t, sizeof q);
  // Each part takes 32 bytes: three doubles fill 24 and the rest is padding, so scale starts at
  // 64.
  std::memcpy(tr, reinterpret_cast<const uint8*>(&t) + 32, sizeof tr);
  std::memcpy(sc, reinterpret_cast<const uint8*>(&t) + 64, sizeof sc);
  EXPECT_EQ(q[3], 1.0);
  EXPECT_EQ(q[0], 0.0);
  EXPECT_EQ(tr[0] + tr[1] + tr[2], 0.0);
  EXPECT_EQ(sc[0] * sc[1] * sc[2], 1.0);
}

TEST(FSoftObjectPath, ParsesAndPrints) {
  // Input and expected print. The text "None" counts as an empty path and prints as nothing.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"/Game/Anim/AM_Roll.AM_Roll", u"/Game/Anim/AM_Roll.AM_Roll"},
      {u"/Game/Maps/M.M:PersistentLevel.Door_1", u"/Game/Maps/M.M:PersistentLevel.Door_1"},
      {u"/Game/Pkg", u"/Game/Pkg"},
      {u"", u""},
      {u"None", u""},
  };
  for (auto [in, out] : cases) {
    FSoftObjectPath p{std::u16string_view(in)};
    EXPECT_EQ(p.ToString(), out);
  }
  FSoftObjectPath p(u"/Game/A.B");
  EXPECT_EQ(p.PackageName.ToString(), u"/Game/A");
  EXPECT_EQ(p.AssetName.ToString(), u"B");
  p.Reset();
  EXPECT_TRUE(p.IsNull());
}

TEST(ScriptLayouts, MatchTheEngine) {
  // The offsets add up to 8 when the pairs' element count lies at byte 8 of the map, right behind
  // an 8-byte data pointer.
  EXPECT_EQ(offsetof(FScriptMap, Pairs) + offsetof(FScriptSet, Elements) + offsetof(FScriptSparseArray, Data) +
                offsetof(FScriptArray, ArrayNum),
            8u);
  EXPECT_EQ(offsetof(FScriptSparseArray, NumFreeIndices), 52u);
  EXPECT_EQ(offsetof(FScriptSet, HashSize), 72u);
  // FString key and value: pair of 32 bytes, then next id and hash index.
  FScriptMapLayout l = FScriptMap::GetScriptLayout(16, 8, 16, 8);
  EXPECT_EQ(l.ValueOffset, 16);
  EXPECT_EQ(l.SetLayout.HashNextIdOffset, 32);
  EXPECT_EQ(l.SetLayout.HashIndexOffset, 36);
  EXPECT_EQ(l.SetLayout.Size, 40);
  // int32 key, 1-byte value: value right after the key.
  FScriptMapLayout m = FScriptMap::GetScriptLayout(4, 4, 1, 1);
  EXPECT_EQ(m.ValueOffset, 4);
  // The value ends at byte 5, padding brings the pair to 8, and two 4-byte hash fields make 16.
  EXPECT_EQ(m.SetLayout.Size, 16);
  // Element count and expected buckets. From 4 up, the values fit n / 2 + 8 rounded up to a power
  // of two: 17 gives 16, 18 gives 17 and so 32, 100 gives 58 and so 64.
  const std::pair<int32, int32> buckets[] = {{0, 1}, {3, 1}, {4, 16}, {16, 16}, {17, 16}, {18, 32}, {100, 64}};
  for (auto [n, b] : buckets) EXPECT_EQ(NumberOfHashBuckets(n), b) << n;
}

}  // namespace
}  // namespace RC::Unreal
