// The start's recovery in-process, on walk lists made by hand: the files it
// returns for the pass and their order, the lines it logs, and what it leaves
// on the disk, where tests/e2e/recovery_test.cc cannot reach: several
// leftovers in one walk, a name taken after the walk, and leftovers beside an
// image that does not decode.
#include "recover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_names.h"
#include "png_builder.h"
#include "program_lines.h"
#include "temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// What lies under a name.
enum class Is { Absent, Image, OtherImage, NotPng };

struct Name {
  const char* name;
  Is before, after;
};

struct Case {
  const char* what;
  std::vector<Name> names;
  std::vector<std::string> walked;    // in the walk's order
  std::vector<std::string> returned;  // the files for the pass, in order
  std::vector<std::string> restored;  // a "Restored" line each, in order
  const char* nameTaken;              // an image whose restore finds its name taken
};

const Case kCases[] = {
    {"a restored image takes its backup's place in the walk's order, and its new file goes "
     "although the walk found it after the backup",
     {{"a.png", Is::Image, Is::Image},
      {"b.png", Is::Absent, Is::Image},
      {"b.png.beforeVeskFix", Is::Image, Is::Absent},
      {"b.png.afterVeskFix", Is::NotPng, Is::Absent},
      {"c.png", Is::Image, Is::Image}},
     {"a.png", "b.png.beforeVeskFix", "b.png.afterVeskFix", "c.png"},
     {"a.png", "b.png", "c.png"},
     {"b.png"},
     nullptr},
    {"a name taken after the walk keeps the backup and the new file",
     {{"d.png", Is::OtherImage, Is::OtherImage},
      {"d.png.beforeVeskFix", Is::Image, Is::Image},
      {"d.png.afterVeskFix", Is::NotPng, Is::NotPng}},
     {"d.png.beforeVeskFix", "d.png.afterVeskFix"},
     {},
     {},
     "d.png"},
    {"a new file beside an image that does not decode may be the only copy",
     {{"e.png", Is::NotPng, Is::NotPng}, {"e.png.afterVeskFix", Is::Image, Is::Image}},
     {"e.png", "e.png.afterVeskFix"},
     {"e.png"},
     {},
     nullptr},
    {"a backup beside an image that does not decode is kept",
     {{"f.png", Is::NotPng, Is::NotPng}, {"f.png.beforeVeskFix", Is::Image, Is::Image}},
     {"f.png", "f.png.beforeVeskFix"},
     {"f.png"},
     {},
     nullptr},
    {"a backup that does not decode beside a whole image is kept",
     {{"g.png", Is::Image, Is::Image}, {"g.png.beforeVeskFix", Is::NotPng, Is::NotPng}},
     {"g.png", "g.png.beforeVeskFix"},
     {"g.png"},
     {},
     nullptr},
};

class RecoverTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.str("Charset/" + name); }

  std::optional<Bytes> bytesOf(Is what) const {
    switch (what) {
      case Is::Image:
        return image_;
      case Is::OtherImage:
        return other_;
      case Is::NotPng:
        return Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
      case Is::Absent:
        break;
    }
    return std::nullopt;
  }

  // As the walks report it: the temporary suffix that ends the name, if any.
  WalkedFile walked(const std::string& name) const {
    for (std::string_view suffix : {kBackupSuffix, kNewFileSuffix}) {
      if (name.ends_with(suffix)) return {path(name), suffix};
    }
    return {path(name), {}};
  }

  test::ScopedTempDir dir_;
  const Bytes image_ = test::makeRgbaPng(2, 1, Bytes{10, 20, 30, 255, 40, 50, 60, 255});
  const Bytes other_ = test::makeRgbaPng(2, 1, Bytes{10, 20, 30, 255, 40, 50, 61, 255});
};

TEST_F(RecoverTest, RestoresRemovesOrKeepsEachLeftoverAndReturnsTheFilesInWalkOrder) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path() / "Charset");
    fs::create_directories(dir_.path() / "Charset");
    for (const Name& n : c.names) {
      if (std::optional<Bytes> bytes = bytesOf(n.before)) test::writeFile(path(n.name), *bytes);
    }
    std::vector<WalkedFile> walk;
    for (const std::string& name : c.walked) walk.push_back(walked(name));

    ::testing::internal::CaptureStderr();
    const std::vector<std::string> returned = recoverInterruptedFixes(walk);
    const std::string lines = ::testing::internal::GetCapturedStderr();

    std::vector<std::string> expected;
    for (const std::string& name : c.returned) expected.push_back(path(name));
    EXPECT_EQ(returned, expected);
    std::string expectedLines;
    if (c.nameTaken != nullptr) {
      const std::string image = path(c.nameTaken);
      std::string backup = image;
      backup += kBackupSuffix;
      expectedLines +=
          test::skipped(image, "rename " + backup + " " + image + ": the name is taken");
    }
    for (const std::string& name : c.restored) expectedLines += test::restored(path(name));
    EXPECT_EQ(lines, expectedLines);
    for (const Name& n : c.names) {
      EXPECT_EQ(test::contents(path(n.name)), bytesOf(n.after)) << n.name;
    }
  }
}

}  // namespace
}  // namespace quillmere
