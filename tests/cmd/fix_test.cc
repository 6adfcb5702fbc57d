// convertFileInPlace on real temporary files, with failures injected into the
// platform layer at each step.
#include <algorithm>
#include <fstream>

#include "fix_fixture.h"
#include "pass.h"
#include "quillmere/png.h"
#include "quillmere/stream.h"

namespace quillmere::fixtest {
namespace {

TEST_F(FixTest, SuccessReplacesTheImageAndRemovesALeftoverNewFile) {
  Bytes original = trueColourPng();
  writeFile(src_, original);
  writeFile(after_, Bytes(100000, 'a'));  // longer than the new file: truncated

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
  FileMemory memory;
  ASSERT_FALSE(convertFileInPlace(src_, &memory));
  Result<sys::FileVersion> now = sys::versionOf(src_);
  ASSERT_TRUE(now);
  EXPECT_EQ(memory.left, now.value());

  Error again = convertFileInPlace(src_, &memory);
  EXPECT_TRUE(again.is(ErrKind::ErrVeskCompatiblePNG));
  EXPECT_EQ(memory.left, now.value());

  fs::remove(src_);
  EXPECT_TRUE(convertFileInPlace(src_, &memory).is(errOpenFile));
  EXPECT_EQ(memory.left, std::nullopt);
}

// The R, G, B that entry 0 of the file at path stores; none where the file
// is no paletted PNG.
std::optional<Rgb> entryZeroOf(const std::string& path) {
  std::optional<Bytes> bytes = contents(path);
  if (!bytes) return std::nullopt;
  MemoryReader in(*bytes);
  Result<Image> img = DecodePNG(in);
  if (!img || img->kind() != ImageKind::Paletted) return std::nullopt;
  return img->storedRgb().at(0);
}

// A 160 x 80 true-colour image: the wallpaper blue at the top-left corner,
// green at (128, 0), where a System set's arrows have the transparent
// colour, red elsewhere.
Bytes systemSetPng() {
  Bytes rgba;
  for (uint32_t y = 0; y < 80; ++y) {
    for (uint32_t x = 0; x < 160; ++x) {
      if (x == 0 && y == 0) {
        rgba.insert(rgba.end(), {0, 0, 200, 255});
      } else if (x == 128 && y == 0) {
        rgba.insert(rgba.end(), {0, 160, 0, 255});
      } else {
        rgba.insert(rgba.end(), {200, 0, 0, 255});
      }
    }
  }
  return test::makeRgbaPng(160, 80, rgba, false);
}

TEST_F(FixTest, AFolderNamedSystemHoldsSystemSets) {
  struct Case {
    const char* folder;
    Rgb entryZero;
  } cases[] = {
      {"System", {0, 160, 0}},  {"system", {0, 160, 0}},  {"SYSTEM", {0, 160, 0}},
      {"System2", {0, 0, 200}}, {"Picture", {0, 0, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::create_directories(dir_.path() / c.folder);
    const std::string path = dir_.str(std::string(c.folder) + "/set.png");
    writeFile(path, systemSetPng());
    ASSERT_FALSE(convertFileInPlace(path));
    EXPECT_EQ(entryZeroOf(path), c.entryZero);
  }
}

// The own key of the version the fix read or put in place is kept, and the
// next true-colour version that has it opaque takes it for entry 0.
TEST_F(FixTest, AFileKeepsItsOwnKeyFromVersionToVersion) {
  const Rgb magenta{255, 0, 255}, teal{0, 128, 128};
  // Paletted: entry 0 key (magenta or teal), the corner entry 1 (blue).
  const auto paletted = [](Rgb key) {
    const Bytes plte = {key.r, key.g, key.b, 0, 0, 200, 200, 0, 0};
    return test::makeIndexedPng(3, 1, plte, {}, Bytes{1, 0, 2});
  };
  // A paint program's 24-bit save of it: the key drawn as a colour.
  const auto saved = [](Rgb key) {
    return test::makeRgbaPng(3, 1, Bytes{0, 0, 200, 255, key.r, key.g, key.b, 255, 200, 0, 0, 255},
                             false);
  };
  const Bytes tooManyColours = [] {
    Bytes rgba;
    for (int i = 0; i < 300; ++i) rgba.insert(rgba.end(), {uint8_t(i), uint8_t(i >> 8), 0, 255});
    return test::makeRgbaPng(300, 1, rgba, false);
  }();

  FileMemory memory;
  writeFile(src_, paletted(magenta));
  EXPECT_TRUE(convertFileInPlace(src_, &memory).is(ErrKind::ErrVeskCompatiblePNG));
  EXPECT_EQ(memory.ownKey, magenta);

  // A refused version keeps the key for the next.
  writeFile(src_, tooManyColours);
  EXPECT_TRUE(convertFileInPlace(src_, &memory).is(ErrKind::ErrVeskPaletteTooBig));
  EXPECT_EQ(memory.ownKey, magenta);

  writeFile(src_, saved(magenta));
  ASSERT_FALSE(convertFileInPlace(src_, &memory));
  EXPECT_EQ(entryZeroOf(src_), magenta);
  EXPECT_EQ(memory.ownKey, magenta) << "the converted file's own key";

  // Without what the program saw before: the corner.
  writeFile(src_, saved(magenta));
  ASSERT_FALSE(convertFileInPlace(src_));
  EXPECT_EQ(entryZeroOf(src_), (Rgb{0, 0, 200}));

  // A paletted save with another key replaces it; one whose corner is
  // index 0 tells none.
  writeFile(src_, paletted(teal));
  EXPECT_TRUE(convertFileInPlace(src_, &memory).is(ErrKind::ErrVeskCompatiblePNG));
  EXPECT_EQ(memory.ownKey, teal);
  writeFile(src_, saved(magenta));
  ASSERT_FALSE(convertFileInPlace(src_, &memory));
  EXPECT_EQ(entryZeroOf(src_), (Rgb{0, 0, 200}));
  EXPECT_EQ(memory.ownKey, std::nullopt);

  // A fix that fails after the conversion keeps what the program saw of the
  // file: the converted image never took the name.
  memory.ownKey = teal;
  writeFile(src_, test::makeRgbaPng(2, 1, Bytes{0, 0, 200, 255, 9, 9, 9, 0}));
  failAt(sys::Op::Rename, src_);
  EXPECT_TRUE(convertFileInPlace(src_, &memory));
  EXPECT_EQ(memory.ownKey, teal);
}

TEST_F(FixTest, StepsRunInOrderAndTheSourceIsClosedFirst) {
  writeFile(src_, trueColourPng());
  ASSERT_FALSE(convertFileInPlace(src_));

  // Reads and writes repeat; keep one of each run.
  std::vector<std::pair<sys::Op, std::string>> steps;
  // Whether a file system keeps change times is asked with each version.
  for (auto& entry : injection.log) {
    if (entry.first == sys::Op::ChangeTime) continue;
    if (steps.empty() || steps.back() != entry) steps.push_back(entry);
  }
  using sys::Op;
  std::vector<std::pair<Op, std::string>> expected{
      {Op::OpenRead, src_}, {Op::WriterCheck, src_}, {Op::Read, src_},      {Op::Close, src_},
      {Op::Lstat, before_}, {Op::Stat, src_},        {Op::Create, after_},  {Op::Write, after_},
      {Op::Sync, after_},   {Op::Protect, after_},   {Op::Version, after_}, {Op::Close, after_},
      {Op::Version, src_},  {Op::WriterCheck, src_}, {Op::Rename, src_},    {Op::OpenRead, before_},
      {Op::Read, before_},  {Op::Rename, after_},    {Op::Version, src_},   {Op::Remove, before_},
  };
  EXPECT_EQ(steps, expected);
}

// A writer that finishes its save and closes the file between the fix's open
// and its look for writers: the bytes read are not the version the open saw,
// so the file counts as changed and is tried again before anything is
// written, never said to have failed (here on a full disk) as the half.
TEST_F(FixTest, AFileThatGrewWhileReadIsTriedAgain) {
  const Bytes whole = trueColourPng();
  writeFile(src_, test::prefix(whole, whole.size() / 2));
  failAt(sys::Op::WriterCheck, src_);
  injection.fail = false;
  injection.action = [&] { writeFile(src_, whole); };
  injection.thenOp = sys::Op::Write;
  injection.thenPath = after_;

  FileMemory memory;
  Error err = convertFileInPlace(src_, &memory);
  EXPECT_EQ(err.kind(), errSourceChanged);
  EXPECT_EQ(err.message(), src_ + " changed while it was being converted");
  EXPECT_FALSE(memory.left);
  EXPECT_EQ(contents(src_), whole);
  EXPECT_EQ(contents(after_), std::nullopt);
  injection = {};  // the disk has room again
  EXPECT_FALSE(convertFileInPlace(src_, &memory));
  EXPECT_EQ(contents(src_), test::convertedBytes(whole).value());
}

// What lies on disk after a failure at each step, and after a second one
// in the step that undoes it. A leftover new file of an earlier call lies
// under its name, so that "as before the call" shows; the backup name is
// free, as a fix needs it.
struct StepCase {
  const char* name;
  sys::Op op;
  int pathIs;           // 0: S, 1: S.afterVeskFix, 2: S.beforeVeskFix
  const char* message;  // "{S}" at its start stands for S
  ErrKind kind;
  enum State { Old, Converted, Leftover, Partial, Absent };
  State src, after, before;
  std::optional<sys::Op> thenOp = std::nullopt;  // fails too, after op
  int thenPathIs = 0;

  friend void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }
};

class FixStepTest : public FixTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(FixStepTest, LeavesTheDiskAsTheStepPromises) {
  const StepCase& c = GetParam();
  Bytes original = trueColourPng();
  const Bytes converted = convertedBytes(original).value();
  const Bytes leftoverAfter(50, 'a');
  writeFile(src_, original);
  writeFile(after_, leftoverAfter);
  const std::string* paths[] = {&src_, &after_, &before_};
  failAt(c.op, *paths[c.pathIs]);
  injection.thenOp = c.thenOp;
  injection.thenPath = *paths[c.thenPathIs];

  FileMemory memory;
  Error err = convertFileInPlace(src_, &memory);
  const std::optional<sys::FileVersion>& left = memory.left;
  EXPECT_TRUE(injection.fired);
  EXPECT_EQ(injection.thenFired, c.thenOp.has_value());
  std::string message = c.message;
  if (message.rfind("{S}", 0) == 0) message.replace(0, 3, src_);
  EXPECT_EQ(err.message(), message);
  EXPECT_EQ(err.kind(), c.kind);
  // The version it reports is the one the name holds, wherever the call can
  // tell: the source it read until it moved it aside, the new file after;
  // none for a source it could not open, saw change, or that another program
  // may still be writing.
  if (c.kind == errOpenFile || c.kind == errSourceChanged || c.kind == errStillWritten ||
      c.src == StepCase::Absent) {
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
  check(before_, c.before, {});
}

using S = StepCase;
INSTANTIATE_TEST_SUITE_P(
    EachStep, FixStepTest,
    ::testing::Values(
        S{"Open", sys::Op::OpenRead, 0, "injected failure", errOpenFile, S::Old, S::Leftover,
          S::Absent},
        S{"Read", sys::Op::Read, 0, "injected failure", ErrKind::ErrVeskDecode, S::Old, S::Leftover,
          S::Absent},
        // The looks before anything changes: at the backup name, and at the
        // source's protection.
        S{"LookAtTheBackupName", sys::Op::Lstat, 2,
          "Unable to backup original file: injected failure", ErrKind::Plain, S::Old, S::Leftover,
          S::Absent},
        S{"ReadTheProtection", sys::Op::Stat, 0, "{S} changed while it was being converted",
          errSourceChanged, S::Old, S::Leftover, S::Absent},
        S{"Create", sys::Op::Create, 1, "injected failure", ErrKind::Plain, S::Old, S::Leftover,
          S::Absent},
        // From here on the new file is removed again.
        S{"Write", sys::Op::Write, 1, "injected failure", ErrKind::Plain, S::Old, S::Absent,
          S::Absent},
        S{"Sync", sys::Op::Sync, 1, "injected failure", ErrKind::Plain, S::Old, S::Absent,
          S::Absent},
        S{"Protect", sys::Op::Protect, 1, "injected failure", ErrKind::Plain, S::Old, S::Absent,
          S::Absent},
        S{"Close", sys::Op::Close, 1, "injected failure", ErrKind::Plain, S::Old, S::Absent,
          S::Absent},
        // Asked before decoding: nothing is written.
        S{"HeldForWriting", sys::Op::WriterCheck, 0, "{S} is open for writing in another program",
          errStillWritten, S::Old, S::Leftover, S::Absent},
        S{"Backup", sys::Op::Rename, 0, "Unable to backup original file: injected failure",
          ErrKind::Plain, S::Old, S::Absent, S::Absent},
        // The original goes back under its name.
        S{"Swap", sys::Op::Rename, 1, "injected failure", ErrKind::Plain, S::Old, S::Absent,
          S::Absent},
        S{"RemoveBackup", sys::Op::Remove, 2, "Unable to remove original: injected failure",
          ErrKind::Plain, S::Converted, S::Absent, S::Old},
        // Undoing fails as well: what is left is what the next start
        // recovers from.
        S{"WriteThenItsRemoval", sys::Op::Write, 1, "injected failure", ErrKind::Plain, S::Old,
          S::Partial, S::Absent, sys::Op::Remove, 1},
        S{"SwapThenTheMoveBack", sys::Op::Rename, 1, "injected failure", ErrKind::Plain, S::Absent,
          S::Converted, S::Old, sys::Op::Rename, 2}),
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
    // Closed last, but for a decoding that failed, which asks after a
    // writer: one still writing the file may not be done.
    std::erase_if(injection.log, [](const auto& e) { return e.first == sys::Op::WriterCheck; });
    ASSERT_FALSE(injection.log.empty());
    EXPECT_EQ(injection.log.back(), std::make_pair(sys::Op::Close, src_));
  }
}

// An allocation that fails while the source is read and converted, in the
// fix or in the library under it, is an error of that file: OutOfMemory, the
// disk as it was.
TEST_F(FixTest, AnAllocationThatFailsIsTheFilesError) {
  const struct {
    sys::Op op;
    const char* message;
  } cases[] = {
      {sys::Op::OpenRead, "not enough memory to fix the file"},
      {sys::Op::Read, "png: unsupported feature: image too large for memory"},
  };
  const Bytes original = trueColourPng();
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.op));
    injection = {};
    failAt(c.op, src_);
    injection.throws = true;
    writeFile(src_, original);
    Error err = convertFileInPlace(src_);
    EXPECT_TRUE(injection.fired);
    EXPECT_EQ(err.kind(), ErrKind::ErrOutOfMemory);
    EXPECT_EQ(err.message(), c.message);
    EXPECT_EQ(contents(src_), original);
    EXPECT_EQ(contents(after_), std::nullopt);
    EXPECT_EQ(contents(before_), std::nullopt);
  }
}

// The pass's look at a file before its fix: where an allocation fails it
// tells no cost, and the conversion tells it later.
TEST_F(FixTest, ThePassesLookSurvivesAnAllocationThatFails) {
  writeFile(src_, trueColourPng());
  EXPECT_GT(lookAtFile(src_).memoryCost, 0u);
  failAt(sys::Op::OpenRead, src_);
  injection.throws = true;
  const FileLook look = lookAtFile(src_);
  EXPECT_TRUE(injection.fired);
  EXPECT_EQ(look.memoryCost, 0u);
}

// The new file is read-only as the source was; the backup is still
// removed, and the next fix of a read-only file works the same.
TEST_F(FixTest, ReadOnlySourceIsReplacedAndStaysReadOnly) {
  for (int colours : {5, 7}) {
    SCOPED_TRACE(std::to_string(colours) + " colours");
    Bytes original = trueColourPng(colours);
    if (fs::exists(src_)) fs::permissions(src_, fs::perms::owner_write, fs::perm_options::add);
    writeFile(src_, original);
    fs::permissions(src_, fs::perms::owner_read);
    const fs::perms readOnly = fs::status(src_).permissions();
    EXPECT_FALSE(convertFileInPlace(src_));
    EXPECT_EQ(contents(src_), convertedBytes(original));
    EXPECT_EQ(contents(before_), std::nullopt);
    EXPECT_EQ(fs::status(src_).permissions(), readOnly);
  }
}

// Whatever lies under the backup name is most likely an earlier version of
// the image, kept by the start after an interrupted fix: the image is left
// as it is, and so is every other name.
TEST_F(FixTest, ATakenBackupNameIsKeptAndNothingChanges) {
  struct Case {
    const char* name;
    std::string backup;  // the name taken
    bool isFolder;
    bool readOnly;
  };
  std::vector<Case> cases = {
      {"a file", before_, false, false},
      {"a read-only file", before_, false, true},
      {"a folder", before_, true, false},
  };
  // Where the system matches names ignoring case, a name spelt otherwise
  // is the same name.
  if (sys::kNamesIgnoreCase)
    cases.push_back({"the name in capitals", dir_.str("HERO.PNG.beforeVeskFix"), false, false});
  const Bytes original = trueColourPng(), earlier = trueColourPng(7), leftover(50, 'a');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(src_, original);
    writeFile(after_, leftover);
    if (c.isFolder) {
      fs::create_directories(fs::path(c.backup) / "inner");
    } else {
      writeFile(c.backup, earlier);
      if (c.readOnly) fs::permissions(c.backup, fs::perms::owner_read);
    }
    injection.log.clear();

    Error err = convertFileInPlace(src_);
    EXPECT_EQ(err.kind(), errBackupKept);
    EXPECT_EQ(err.message(), before_ +
                                 " already exists: an earlier version is kept there; move "
                                 "it away to convert this file");
    EXPECT_EQ(contents(src_), original);
    EXPECT_EQ(contents(after_), leftover);
    if (c.isFolder) {
      EXPECT_TRUE(fs::is_directory(fs::path(c.backup) / "inner"));
    } else {
      EXPECT_EQ(contents(c.backup), earlier);
    }
    for (const auto& [op, path] : injection.log) {
      EXPECT_TRUE(op != sys::Op::Create && op != sys::Op::Rename && op != sys::Op::Remove)
          << "a step that changes the disk ran on " << path;
    }
    if (!c.isFolder) fs::permissions(c.backup, fs::perms::owner_write, fs::perm_options::add);
    fs::remove_all(c.backup);
  }
}

// A file that lands under the backup name after the look, just before the
// move aside, is kept as well: the move never replaces.
TEST_F(FixTest, ABackupNameTakenJustBeforeTheMoveIsKeptToo) {
  const Bytes original = trueColourPng(), earlier = trueColourPng(7);
  writeFile(src_, original);
  failAt(sys::Op::Rename, src_);
  injection.fail = false;
  injection.action = [&] { writeFile(before_, earlier); };

  Error err = convertFileInPlace(src_);
  EXPECT_TRUE(injection.fired);
  EXPECT_EQ(err.kind(), errBackupKept);
  EXPECT_EQ(contents(src_), original);
  EXPECT_EQ(contents(before_), earlier);
  EXPECT_EQ(contents(after_), std::nullopt);
}

// Another program that has the file open for writing may write more into it
// after it was read: the file is left as it is until that program closes it.
TEST_F(FixTest, AFileOpenForWritingElsewhereIsLeftUntilItIsClosed) {
  const Bytes original = trueColourPng();
  writeFile(src_, original);
  {
    std::ofstream writer(fs::path(src_), std::ios::binary | std::ios::app);
    ASSERT_TRUE(writer.is_open());
    Error err = convertFileInPlace(src_);
    EXPECT_EQ(err.kind(), errStillWritten);
    EXPECT_EQ(err.message(), src_ + " is open for writing in another program");
    EXPECT_EQ(contents(src_), original);
    EXPECT_EQ(contents(after_), std::nullopt);
    EXPECT_EQ(contents(before_), std::nullopt);
  }
  EXPECT_FALSE(convertFileInPlace(src_));
  EXPECT_EQ(contents(src_), convertedBytes(original));
}

// A file that its writer has not finished may not decode: while another
// program has it open for writing, the decoding's failure says nothing of
// the file, and the fix leaves it for later.
TEST_F(FixTest, AFileBeingWrittenIsNoDamagedFile) {
  const Bytes whole = trueColourPng();
  const Bytes half(whole.begin(), whole.begin() + long(whole.size() / 2));
  writeFile(src_, half);
  {
    std::ofstream writer(fs::path(src_), std::ios::binary | std::ios::app);
    ASSERT_TRUE(writer.is_open());
    EXPECT_EQ(convertFileInPlace(src_).kind(), errStillWritten);
  }
  EXPECT_EQ(convertFileInPlace(src_).kind(), ErrKind::ErrVeskDecode);

  // Opened for writing while it is decoded, whether the decoding fails or
  // not: the looks after it find the writer.
  for (const Bytes& bytes : {half, whole}) {
    SCOPED_TRACE(bytes.size());
    writeFile(src_, bytes);
    std::optional<std::ofstream> writer;
    injection = {};
    failAt(sys::Op::Read, src_);
    injection.fail = false;
    injection.action = [&] { writer.emplace(fs::path(src_), std::ios::binary | std::ios::app); };
    EXPECT_EQ(convertFileInPlace(src_).kind(), errStillWritten);
    EXPECT_EQ(contents(src_), bytes);
    EXPECT_EQ(contents(after_), std::nullopt);
  }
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
  enum Action { None, SaveByRename, RewriteInPlaceKeepingTime, WriteAtTheName, Remove } action;
  bool movedBack;  // the look after the move found the change
  bool keptAside;  // the changed file stays under the backup name
  enum State { Original, Newer, Rewritten, Absent } src, before;
  // The file system keeps no change times; the file is longer than its two
  // ends, between which the rewrite changes a byte.
  bool noChangeTimes = false;
  bool long_ = false;

  friend void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }
};

class FixSaveTest : public FixTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(FixSaveTest, TheNewerSaveStays) {
  const SaveCase& c = GetParam();
  Bytes original = trueColourPng(5);
  const Bytes newer = trueColourPng(7);
  if (c.long_) {
    // 16 KiB of an ancillary chunk after IHDR: its middle lies between the
    // ends that a version reads.
    Bytes padding = test::chunk("prIv", Bytes(16 * 1024, 0));
    original.insert(original.begin() + 33, padding.begin(), padding.end());
  }
  injection.noChangeTimes = c.noChangeTimes;
  // Same size, other bytes, and below the time stamp's granularity: only the
  // change time or the bytes tell.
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
      case SaveCase::Remove:
        fs::remove(src_);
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
INSTANTIATE_TEST_SUITE_P(
    EachLook, FixSaveTest,
    ::testing::Values(
        // Saved while the new file was being written: the look before the
        // move sees another file, or the same one grown other bytes.
        C{"SavedByRenameDuringTheConversion", sys::Op::Create, 1, false, C::SaveByRename, false,
          false, C::Newer, C::Absent},
        C{"RewrittenInPlaceWithinTheTimesGranularity", sys::Op::Create, 1, false,
          C::RewriteInPlaceKeepingTime, false, false, C::Rewritten, C::Absent},
        // Without change times the ends tell, or else the bytes read
        // back after the move.
        C{"RewrittenInPlaceWithoutChangeTimes", sys::Op::Create, 1, false,
          C::RewriteInPlaceKeepingTime, false, false, C::Rewritten, C::Absent, true},
        C{"RewrittenBetweenTheEndsWithoutChangeTimes", sys::Op::Create, 1, false,
          C::RewriteInPlaceKeepingTime, true, false, C::Rewritten, C::Absent, true, true},
        C{"LookBeforeTheMoveFails", sys::Op::Version, 0, true, C::None, false, false, C::Original,
          C::Absent},
        // Saved between that look and the move: the newer file is moved back.
        C{"SavedJustBeforeTheMove", sys::Op::Rename, 0, false, C::SaveByRename, true, false,
          C::Newer, C::Absent},
        // Deleted there, as a save that makes the file anew deletes it
        // first: the move fails, for a file that changed.
        C{"DeletedJustBeforeTheMove", sys::Op::Rename, 0, false, C::Remove, false, false, C::Absent,
          C::Absent},
        C{"LookAtTheBackupFails", sys::Op::OpenRead, 2, true, C::None, true, false, C::Original,
          C::Absent},
        C{"NameTakenBeforeTheMoveBack", sys::Op::OpenRead, 2, true, C::WriteAtTheName, true, true,
          C::Newer, C::Original},
        // Saved after the move: the new file does not take the name.
        C{"NameTakenBeforeTheNewFileMoves", sys::Op::Rename, 1, false, C::WriteAtTheName, false,
          false, C::Newer, C::Absent}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::fixtest
