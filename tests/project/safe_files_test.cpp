// Copying a source disc into a new destination: a copy that fails or is cancelled part-way
// leaves no folder behind, so that a later build does not take it for a whole disc.

#include "project/safe_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "foundation/messages.h"
#include "support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

TEST(DiscCopy, ACopyStoppedPartWayLeavesNoFolderBehind) {
    test::TempDir dir;
    const std::string source = test::Fixture("disc-avc1080p24-ac3/BDMV");
    struct Case {
        const char* what;
        std::function<bool(const std::string& to)> copy;
        size_t messages;
    };
    const std::vector<Case> cases = {
        {"cancelled at the first file's first percentage (after the title and its name)",
         [&](const std::string& to) {
             test::CancelAt cancel(2);
             return CopyDiscFolder(source, to, cancel.Callback());
         },
         0},
        {"a write fails",
         [&](const std::string& to) {
             test::FailingStep failing(0, ENOSPC);
             return CopyDiscFolder(source, to);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string to = dir / "out/BDMV";
        MessageCapture messages;
        EXPECT_FALSE(c.copy(to));
        EXPECT_EQ(messages.Texts().size(), c.messages);
        EXPECT_FALSE(fs::exists(to));
        // The next copy finds the way clear and makes the whole disc.
        ASSERT_TRUE(CopyDiscFolder(source, to));
        EXPECT_EQ(test::TakeSnapshot(to), test::TakeSnapshot(source));
        fs::remove_all(to);
    }
}

}  // namespace
}  // namespace vx
