// convertFileInPlace on real temporary files, with failures injected into the
// platform layer at each step.
#include <algorithm>

#include "fix_fixture.h"

namespace quillmere::fixtest {
namespace {

TEST_F(FixTest, SuccessReplacesTheImageAndRemovesBothLeftovers) {
  Bytes original = trueColourPng();
  writeFile(src_, original);
  writeFile(after_, Bytes(100000, 'a'));  // longer than the new file: truncated
  writeFile(before_, {'b'});
  fs::permissions(before_, fs::perms::owner_read);  // a read-only backup is still removed

  EXPECT_FALSE(convertFileInPlace(src_));
  EXPECT_EQ(contents(src_), convertedBytes(original));
  EXPECT_EQ(contents(after_), std::nullopt);
  EXPECT_EQ(contents(before_), std::nullopt);

  // Decodes as a paletted image: fixing it again changes nothing.
  Error again = convertFileInPlace(src_);
  EXPECT_TRUE(again.is(ErrKind::ErrVeskCompatiblePNG)) << again.message();
}

// The version the fix reports is what the name holds afterwards: the new
// file once it is in place, the source when the library declines it, none
// when the source cannot be opened.
TEST_F(FixTest, ReportsTheVersionItLeavesUnderTheName) {
  writeFile(src_, trueColourPng());
  std::optional<sys::FileVersion> left;
  ASSERT_FALSE(convertFileInPlace(src_, &left));
  Result<sys::FileVersion> now = sys::versionOf(src_);
  ASSERT_TRUE(now);
  EXPECT_EQ(left, now.value());

  Error again = convertFileInPlace(src_, &left);
  EXPECT_TRUE(again.is(ErrKind::ErrVeskCompatiblePNG));
  EXPECT_EQ(left, now.value());

  fs::remove(src_);
  EXPECT_TRUE(convertFileInPlace(src_, &left).is(errOpenFile));
  EXPECT_EQ(left, std::nullopt);
}

TEST_F(FixTest, StepsRunInOrderAndTheSourceIsClosedFirst) {
  writeFile(src_, trueColourPng());
  ASSERT_FALSE(convertFileInPlace(src_));

  // Reads and writes repeat; keep one of each run.
  std::vector<std::pair<sys::Op, std::string>> steps;
  for (auto& entry : injection.log) {
    if (steps.empty() || steps.back() != entry) steps.push_back(entry);
  }
  using sys::Op;
  std::vector<std::pair<Op, std::string>> expected{
      {Op::OpenRead, src_}, {Op::Read, src_},      {Op::Close, src_},       {Op::Create, after_},
      {Op::Write, after_},  {Op::Sync, after_},    {Op::Version, after_},   {Op::Close, after_},
      {Op::Version, src_},  {Op::Rename, src_},    {Op::OpenRead, before_}, {Op::Read, before_},
      {Op::Rename, after_}, {Op::Remove, before_},
  };
  EXPECT_EQ(steps, expected);
}

// What lies on disk after a failure at each step. Both temporary names hold
// leftovers of an earlier call, so that "as before the call" shows.
struct StepCase {
  const char* name;
  sys::Op op;
  int pathIs;  // 0: S, 1: S.afterVeskFix, 2: S.beforeVeskFix
  const char* message;
  ErrKind kind;
  enum State { Old, Converted, Leftover, Partial, Absent };
  State src, after, before;

  friend void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }
};

class FixStepTest : public FixTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(FixStepTest, LeavesTheDiskAsTheStepPromises) {
  const StepCase& c = GetParam();
  Bytes original = trueColourPng();
  const Bytes converted = convertedBytes(original).value();
  const Bytes leftoverAfter(50, 'a'), leftoverBefore(60, 'b');
  writeFile(src_, original);
  writeFile(after_, leftoverAfter);
  writeFile(before_, leftoverBefore);
  const std::string* paths[] = {&src_, &after_, &before_};
  failAt(c.op, *paths[c.pathIs]);

  std::optional<sys::FileVersion> left;
  Error err = convertFileInPlace(src_, &left);
  EXPECT_TRUE(injection.fired);
  EXPECT_EQ(err.message(), c.message);
  EXPECT_EQ(err.kind(), c.kind);
  // The version it reports is the one the name holds, wherever the call can
  // tell: the source it read until it moved it aside, the new file after.
  if (c.kind == errOpenFile || c.src == StepCase::Absent) {
    EXPECT_EQ(left, std::nullopt);
  } else {
    Result<sys::FileVersion> under = sys::versionOf(src_);
    ASSERT_TRUE(under);
    EXPECT_EQ(left, under.value());
  }

  auto check = [&](const std::string& path, StepCase::State state, const Bytes& leftover) {
    SCOPED_TRACE(path);
    std::optional<Bytes> now = contents(path);
    switch (state) {
      case StepCase::Old:
        EXPECT_EQ(now, original);
        break;
      case StepCase::Converted:
        EXPECT_EQ(now, converted);
        break;
      case StepCase::Leftover:
        EXPECT_EQ(now, leftover);
        break;
      case StepCase::Absent:
        EXPECT_EQ(now, std::nullopt);
        break;
      case StepCase::Partial:
        ASSERT_TRUE(now.has_value());
        ASSERT_LE(now->size(), converted.size());
        EXPECT_TRUE(std::equal(now->begin(), now->end(), converted.begin()));
        break;
    }
  };
  check(src_, c.src, {});
  check(after_, c.after, leftoverAfter);
  check(before_, c.before, leftoverBefore);
}

using S = StepCase;
INSTANTIATE_TEST_SUITE_P(EachStep, FixStepTest,
                         ::testing::Values(S{"Open", sys::Op::OpenRead, 0, "injected failure",
                                             errOpenFile, S::Old, S::Leftover, S::Leftover},
                                           S{"Read", sys::Op::Read, 0, "injected failure",
                                             ErrKind::ErrVeskDecode, S::Old, S::Leftover,
                                             S::Leftover},
                                           S{"Create", sys::Op::Create, 1, "injected failure",
                                             ErrKind::Plain, S::Old, S::Leftover, S::Leftover},
                                           S{"Write", sys::Op::Write, 1, "injected failure",
                                             ErrKind::Plain, S::Old, S::Partial, S::Leftover},
                                           S{"Sync", sys::Op::Sync, 1, "injected failure",
                                             ErrKind::Plain, S::Old, S::Converted, S::Leftover},
                                           S{"Close", sys::Op::Close, 1, "injected failure",
                                             ErrKind::Plain, S::Old, S::Converted, S::Leftover},
                                           S{"Backup", sys::Op::Rename, 0,
                                             "Unable to backup original file: injected failure",
                                             ErrKind::Plain, S::Old, S::Converted, S::Leftover},
                                           S{"Swap", sys::Op::Rename, 1, "injected failure",
                                             ErrKind::Plain, S::Absent, S::Converted, S::Old},
                                           S{"RemoveBackup", sys::Op::Remove, 2,
                                             "Unable to remove original: injected failure",
                                             ErrKind::Plain, S::Converted, S::Absent, S::Old}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FixTest, FailedCloseOfTheSourceIsIgnored) {
  Bytes original = trueColourPng();
  writeFile(src_, original);
  failAt(sys::Op::Close, src_);
  EXPECT_FALSE(convertFileInPlace(src_));
  EXPECT_TRUE(injection.fired);
  EXPECT_EQ(contents(src_), convertedBytes(original));
}

TEST_F(FixTest, FilesTheLibraryDeclinesAreLeftUntouched) {
  struct Case {
    const char* name;
    Bytes bytes;
    ErrKind kind;
    const char* message;
  };
  // 257 colours: one more than a palette holds.
  Bytes rgba;
  for (int i = 0; i < 257; ++i) rgba.insert(rgba.end(), {uint8_t(i), uint8_t(i >> 8), 0, 255});
  Bytes palette(3 * 20, 9), indices(16 * 16, 3);
  const Case cases[] = {
      {"text",
       {'h', 'e', 'l', 'l', 'o', ',', ' ', 'p', 'n', 'g'},
       ErrKind::ErrVeskDecode,
       "png: invalid format: not a PNG file"},
      {"empty", {}, ErrKind::ErrVeskDecode, "unexpected EOF"},
      {"paletted", test::makeIndexedPng(16, 16, palette, {}, indices),
       ErrKind::ErrVeskCompatiblePNG,
       "PNG is valid Vesk png with less than 256 colors in its palette. It has 20."},
      {"too many colours", test::makeRgbaPng(257, 1, rgba), ErrKind::ErrVeskPaletteTooBig,
       "Palette size is 257, which is too big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    injection.log.clear();
    writeFile(src_, c.bytes);
    Error err = convertFileInPlace(src_);
    EXPECT_EQ(err.kind(), c.kind);
    EXPECT_EQ(err.message(), c.message);
    EXPECT_EQ(contents(src_), c.bytes);
    EXPECT_EQ(contents(after_), std::nullopt);
    EXPECT_EQ(contents(before_), std::nullopt);
    ASSERT_FALSE(injection.log.empty());
    EXPECT_EQ(injection.log.back(), std::make_pair(sys::Op::Close, src_));
  }
}

TEST_F(FixTest, ReadOnlySourceIsReplaced) {
  Bytes original = trueColourPng();
  writeFile(src_, original);
  fs::permissions(src_, fs::perms::owner_read);
  EXPECT_FALSE(convertFileInPlace(src_));
  EXPECT_EQ(contents(src_), convertedBytes(original));
  EXPECT_EQ(contents(before_), std::nullopt);
}

// A save made while the file was being converted is never lost. The hook
// plays the saving program at one moment of the fix, or makes one of the
// fix's looks fail; either way the fix undoes what it did, leaves the newer
// file under the name and says so, and no temporary name is left.
struct SaveCase {
  const char* name;
  sys::Op op;
  int pathIs;  // 0: S, 1: S.afterVeskFix, 2: S.beforeVeskFix
  bool fail;   // the operation fails after the action, else goes ahead
  enum Action { None, SaveByRename, RewriteInPlaceKeepingTime, WriteAtTheName } action;
  bool movedBack;  // the look after the move found the change
  bool keptAside;  // the changed file stays under the backup name
  enum State { Original, Newer, Rewritten, Absent } src, before;

  friend void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }
};

class FixSaveTest : public FixTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(FixSaveTest, TheNewerSaveStays) {
  const SaveCase& c = GetParam();
  const Bytes original = trueColourPng(5), newer = trueColourPng(7);
  // Same size, other bytes, and below the time stamp's granularity: only the
  // bytes tell.
  Bytes rewritten = original;
  rewritten[rewritten.size() / 2] ^= 0xFF;
  writeFile(src_, original);
  // Whole seconds: the Windows C runtime sets no finer time.
  const auto time = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(src_));
  fs::last_write_time(src_, time);
  const std::string* paths[] = {&src_, &after_, &before_};
  failAt(c.op, *paths[c.pathIs]);
  injection.fail = c.fail;
  injection.action = [&] {
    switch (c.action) {
      case SaveCase::None:
        break;
      case SaveCase::SaveByRename:
        writeFile(src_ + ".tmp", newer);
        fs::rename(src_ + ".tmp", src_);
        break;
      case SaveCase::RewriteInPlaceKeepingTime:
        writeFile(src_, rewritten);
        fs::last_write_time(src_, time);
        break;
      case SaveCase::WriteAtTheName:
        writeFile(src_, newer);
        break;
    }
  };

  Error err = convertFileInPlace(src_);
  EXPECT_TRUE(injection.fired);
  EXPECT_EQ(err.kind(), errSourceChanged);
  const std::string changed = src_ + " changed while it was being converted";
  EXPECT_EQ(err.message(), c.keptAside ? changed +
                                             ", and a newer file took its name; the "
                                             "changed one is kept as " +
                                             before_
                                       : changed);
  auto expected = [&](SaveCase::State s) -> std::optional<Bytes> {
    switch (s) {
      case SaveCase::Original:
        return original;
      case SaveCase::Newer:
        return newer;
      case SaveCase::Rewritten:
        return rewritten;
      case SaveCase::Absent:
        break;
    }
    return std::nullopt;
  };
  EXPECT_EQ(contents(src_), expected(c.src));
  EXPECT_EQ(contents(before_), expected(c.before));
  EXPECT_EQ(contents(after_), std::nullopt);
  const auto moveBack = std::make_pair(sys::Op::Rename, before_);
  EXPECT_EQ(std::count(injection.log.begin(), injection.log.end(), moveBack), c.movedBack ? 1 : 0);
}

using C = SaveCase;
INSTANTIATE_TEST_SUITE_P(EachLook, FixSaveTest,
                         ::testing::Values(
                             // Saved while the new file was being written: the look before the
                             // move sees another file, or the same one grown other bytes.
                             C{"SavedByRenameDuringTheConversion", sys::Op::Create, 1, false,
                               C::SaveByRename, false, false, C::Newer, C::Absent},
                             C{"RewrittenInPlaceWithinTheTimesGranularity", sys::Op::Create, 1,
                               false, C::RewriteInPlaceKeepingTime, true, false, C::Rewritten,
                               C::Absent},
                             C{"LookBeforeTheMoveFails", sys::Op::Version, 0, true, C::None, false,
                               false, C::Original, C::Absent},
                             // Saved between that look and the move: the newer file is moved back.
                             C{"SavedJustBeforeTheMove", sys::Op::Rename, 0, false, C::SaveByRename,
                               true, false, C::Newer, C::Absent},
                             C{"LookAtTheBackupFails", sys::Op::OpenRead, 2, true, C::None, true,
                               false, C::Original, C::Absent},
                             C{"NameTakenBeforeTheMoveBack", sys::Op::OpenRead, 2, true,
                               C::WriteAtTheName, true, true, C::Newer, C::Original},
                             // Saved after the move: the new file does not take the name.
                             C{"NameTakenBeforeTheNewFileMoves", sys::Op::Rename, 1, false,
                               C::WriteAtTheName, false, false, C::Newer, C::Absent}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::fixtest
