// The device id file and the display name.
#include <gtest/gtest.h>

#include "common/files.h"
#include "common/uuid.h"
#include "relay/device_identity.h"
#include "support/scratch_home.h"

namespace kiru::relay {
namespace {

// Checks which stored ids and environment names are taken as they are and which are replaced. The
// id cases write a file, load it, and compare both the returned id and the file left on disk. The
// name cases set two environment variables and compare the name that results.
class DeviceId : public test::ScratchHomeTest {};

TEST_F(DeviceId, AValidFileGivesItsIdAndAnythingElseANewOne) {
  struct Case {
    const char* file;
    const char* id;  // nullptr: a fresh id, written back
  };
  const Case cases[] = {
      {R"({"device_id":"abc","x":1})", "abc"},
      {"  {\"device_id\":\"\"}\n", ""},
      {R"({"device_id":5})", nullptr},
      {R"({"device_id":"abc")", nullptr},
      {"", nullptr},
      {R"({"device_id":"a","device_id":"b"})", nullptr},
      {R"({"device_id":"abc"} x)", nullptr},
      {R"(["abc"])", nullptr},
      {"{\"device_id\":\"\xff\"}", nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(files::replace_file(device_id_path(), c.file));
    std::string id = load_or_create_device_id();
    std::string stored = files::read_file(device_id_path()).value_or("");
    // A null id and an empty one differ: "" in the file is a valid id, and the file then stays
    // byte for byte.
    if (c.id) {
      EXPECT_EQ(id, c.id) << c.file;
      EXPECT_EQ(stored, c.file);
    } else {
      EXPECT_EQ(id.size(), 36u) << c.file;
      EXPECT_TRUE(uuid::is_uuid(id)) << id;
      EXPECT_EQ(stored, "{\n  \"device_id\": \"" + id + "\"\n}") << c.file;
      EXPECT_EQ(load_or_create_device_id(), id);
    }
  }
}

TEST_F(DeviceId, AMissingFileIsCreatedOnce) {
  std::string first = load_or_create_device_id();
  // Index 14 of a UUID comes after 8 digits, a dash, 4 digits and a dash: it is the version digit,
  // 4 for a random UUID.
  EXPECT_EQ(first[14], '4');
  EXPECT_EQ(load_or_create_device_id(), first);
}

TEST(DeviceName, ComputerNameThenHostNameThenTheDefault) {
  struct Case {
    const char* computer;
    const char* host;
    const char* name;
  };
  const Case cases[] = {
      {"desk", "host", "desk"},
      {"", "host", ""},
      {nullptr, "host", "host"},
      {nullptr, "", ""},
      {"\xff", "host", "host"},
      {nullptr, nullptr, "Kiru Desktop"},
  };
  for (const Case& c : cases) {
    // A nullptr leaves the variable unset, while "" sets it to empty, which still wins over the
    // next source.
    test::EnvVar computer("COMPUTERNAME", c.computer);
    test::EnvVar host("HOSTNAME", c.host);
    EXPECT_EQ(device_display_name(), c.name);
  }
}

}  // namespace
}  // namespace kiru::relay
