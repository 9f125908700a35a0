#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/sys/single_instance.h"

namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/kvt-instance-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }
  SingleInstanceOptions Options() {
    SingleInstanceOptions options;
    options.folder = folder_;
    options.retry_ms = 0;
    return options;
  }
  std::string folder_;
};

void CountRequest(void* context) {
  ++*static_cast<std::atomic<int>*>(context);
}

TEST_F(SingleInstanceTest, SecondCopyAsksTheFirstToComeForward) {
  std::atomic<int> requests{0};
  SingleInstanceOptions first_options = Options();
  first_options.on_forward = CountRequest;
  first_options.context = &requests;
  SingleInstance* first = nullptr;
  ASSERT_EQ(AcquireSingleInstance("KvtApp", first_options, &first), kFirstCopy);
  ASSERT_NE(first, nullptr);

  SingleInstance* second = nullptr;
  EXPECT_EQ(AcquireSingleInstance("KvtApp", Options(), &second), kOtherCopyForward);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(requests, 1);

  // Once the first copy is gone the next one starts normally.
  ReleaseSingleInstance(first);
  SingleInstance* third = nullptr;
  EXPECT_EQ(AcquireSingleInstance("KvtApp", Options(), &third), kFirstCopy);
  ReleaseSingleInstance(third);
}

TEST_F(SingleInstanceTest, SilentRunningCopyGivesUpAfterTheRounds) {
  SingleInstance* first = nullptr;
  ASSERT_EQ(AcquireSingleInstance("KvtApp", Options(), &first), kFirstCopy);
  // A copy that holds the lock but no longer answers (its socket is gone).
  std::remove((folder_ + "/KvtApp.sock").c_str());
  SingleInstance* second = nullptr;
  EXPECT_EQ(AcquireSingleInstance("KvtApp", Options(), &second), kNoInstance);
  ReleaseSingleInstance(first);
}

TEST_F(SingleInstanceTest, RefusesAFolderOthersCanWrite) {
  chmod(folder_.c_str(), 0777);
  SingleInstance* instance = nullptr;
  EXPECT_EQ(AcquireSingleInstance("KvtApp", Options(), &instance), kNoPrivateFolder);
}

}  // namespace
