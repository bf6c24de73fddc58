#include <gtest/gtest.h>

#include <limits>

#include "native/diagnostics/status_text.h"
#include "native/engine/engine_test_fixture.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using namespace RC::Unreal;

class ObjectText : public Testing::ObjectTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Testing::ClassBuilder b(u"/Script/Kvo", u"Flagged");
    b.bool_bit(u"bOn", 0x40, 0x02).prop<FIntProperty>(u"Count");
    make_object(b, u"F");
  }
};

TEST_F(ObjectText, ReferencesNamesAndBoolsOfLiveDeadAndMissingObjects) {
  const std::u16string path = o_->GetFullName();
  const std::u16string cls = o_->GetClassPrivate()->GetFullName();
  EXPECT_EQ(json_object_reference(o_), u"{\"path\":\"" + path + u"\",\"class\":\"" + cls + u"\",\"unreachable\":false}");
  EXPECT_EQ(json_object_reference(nullptr), u"null");
  EXPECT_EQ(object_full_name_text(o_), path);
  EXPECT_EQ(object_full_name_text(nullptr), u"null");
  value(u"bOn")[0] = 0x02;
  EXPECT_EQ(read_bool_property_safe(o_, u"bOn"), std::optional<bool>(true));
  // An integer is no bool, a missing name is nothing.
  EXPECT_EQ(read_bool_property_safe(o_, u"Count"), std::nullopt);
  EXPECT_EQ(read_bool_property_safe(o_, u"Missing"), std::nullopt);

  // A class-less object prints an empty class; an unreachable one keeps its
  // reference (with the flag) but is no longer live for names and reads.
  UClass* saved = o_->ClassPrivate;
  o_->ClassPrivate = nullptr;
  EXPECT_EQ(json_object_reference(o_), u"{\"path\":\"" + o_->GetFullName() + u"\",\"class\":\"\",\"unreachable\":false}");
  o_->ClassPrivate = saved;
  o_->GetObjectItem()->SetUnreachable();
  EXPECT_EQ(json_object_reference(o_), u"{\"path\":\"" + path + u"\",\"class\":\"" + cls + u"\",\"unreachable\":true}");
  EXPECT_EQ(object_full_name_text(o_), u"null");
  EXPECT_EQ(read_bool_property_safe(o_, u"bOn"), std::nullopt);
}

TEST_F(ObjectText, AFailedReadGivesTheErrorObjectAndNothingPartial) {
  // An object the object array does not hold: its item cannot be read.
  const int32 saved = o_->InternalIndex;
  o_->InternalIndex = std::numeric_limits<int32>::max();
  EXPECT_EQ(json_object_reference(o_), u"{\"error\":\"object-read-failed\"}");
  EXPECT_EQ(object_full_name_text(o_), u"null");
  o_->InternalIndex = saved;
}

TEST_F(ObjectText, VectorsKeepTheirOrderAtBothEngineWidths) {
  struct Row {
    int major;
    double x, y, z;
    std::u16string want;
  } rows[] = {
      {5, 1.5, -2, 1234567, u"{\"x\":1.5,\"y\":-2,\"z\":1.23457e+06}"},
      {4, 0.25, 100000, -0.0, u"{\"x\":0.25,\"y\":100000,\"z\":-0}"},
  };
  for (const auto& row : rows) {
    // The vector's bytes follow the version in force, so it is made after the switch.
    use_version(row.major, 27);
    EXPECT_EQ(json_optional_vector(FVector(row.x, row.y, row.z)), row.want);
  }
  EXPECT_EQ(json_optional_vector(std::nullopt), u"null");
}

}  // namespace
}  // namespace Brask
