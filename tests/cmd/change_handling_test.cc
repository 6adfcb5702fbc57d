// The handling of one changed file on the made-up project: its attempts,
// pauses and lines.
#include "change_handling.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "watch_fixture.h"

namespace quillmere::watchtest {
namespace {

using namespace std::chrono_literals;

// The table sorts errors by what follows them. openError, decodeError and changedError lead to a
// pause and another attempt; every other error in the rows ends the handling at its first
// occurrence, with or without a line. Each row scripts what the attempts return and then checks
// the lines, the pauses, the number of attempts and the held flag.
TEST(ChangeHandlingTest, RetriesWhileTheFileCannotBeOpenedOrDecoded) {
  const std::string path = in(kCharset, "hero.png");
  const std::string converted = test::convertedLine(path);
  // Built with an empty message so that rows can append their own text, which works only as long
  // as the message comes last in that line.
  const std::string failed = test::changedFileFailedLine(path, "");
  struct Case {
    const char* what;
    // A row with a single failing outcome therefore fails for ever, however many attempts are
    // made.
    std::vector<Error> outcomes;  // of the attempts, in order; the last repeats
    // The retries line is expected only with this set, and only after a conversion that needed
    // more than one attempt. Its number is twice the failed attempts: two failures give 4, twelve
    // give 24. A file given up on has no such line even with debug.
    bool hasDebug;
    std::vector<std::string> lines;
    // A conversion at the third attempt takes 2 pauses. Giving up takes 6 + kStillPauses for six
    // attempts, so there are pauses that no attempt follows.
    int pauses;
    // Set where the outcomes repeat or are not all used up. The held rows list a success after the
    // error that ends them, so one attempt too many would show both in this count and as a
    // converted line.
    int attempts = -1;  // -1: one for each outcome
    // After which pauses the file is saved anew, and a newer change of it
    // waits in the queue.
    std::set<int> savedAt = {};
    // Pauses count from 1. With {2} the handling is expected to end at pause 2 after two attempts,
    // without a third.
    std::set<int> newerChangeAt = {};
    // For the row whose number of pauses comes from kChangingAtMost / kRetryPause, so that no set
    // has to list them all.
    bool saveAtEveryPause = false;
    // Tells a file put off because it is open for writing from the other rows without a line, such
    // as an already paletted file or one with a newer change waiting.
    bool held = false;
  } cases[] = {
      {"first attempt", {Error()}, true, {converted}, 0},
      {"third attempt, debug",
       {openError(), decodeError(), Error()},
       true,
       {converted, "(retries taken: 4)"},
       2},
      {"third attempt, no debug", {openError(), openError(), Error()}, false, {converted}, 2},
      {"second attempt, debug",
       {decodeError(), Error()},
       true,
       {converted, "(retries taken: 2)"},
       1},
      {"saved again while converted",
       {changedError(), changedError(), Error()},
       true,
       {converted, "(retries taken: 4)"},
       2},
      {"saved again and again",
       {changedError(), openError(), changedError(), changedError(), changedError(),
        changedError()},
       false,
       {test::unableToFixLine(path, changedError().message())},
       6 + kStillPauses},
      {"sixth attempt, debug",
       {openError(), openError(), openError(), openError(), openError(), Error()},
       true,
       {converted, "(retries taken: 10)"},
       5},
      {"gives up after six on a file that stands still",
       {openError(), openError(), openError(), openError(), decodeError(), openError()},
       true,
       {test::unableToFixLine(path, openError().message())},
       6 + kStillPauses},
      {"already paletted", {Error::veskCompatiblePNG(40)}, true, {}, 0},
      {"paletted once readable", {openError(), Error::veskCompatiblePNG(40)}, true, {}, 1},
      {"too many colours",
       {Error::veskPaletteTooBig(300)},
       true,
       {failed + Error::veskPaletteTooBig(300).message(), test::tooManyColorsLine(300)},
       0},
      {"refused by the check at a partly transparent pixel",
       {Error::plainAt("source and destination do not match at pixel: 96x30",
                       {96, 30, UnstorablePixel::Why::PartlyTransparent})
            .withCallerKind(errUnconvertible)},
       true,
       {failed + "source and destination do not match at pixel: 96x30",
        test::partlyTransparentPixelLine(96, 30)},
       0},
      {"refused by the check at a 16-bit sample",
       {Error::plainAt("source and destination do not match at pixel: 0x7",
                       {0, 7, UnstorablePixel::Why::SixteenBitSample})
            .withCallerKind(errUnconvertible)},
       true,
       {failed + "source and destination do not match at pixel: 0x7",
        test::sixteenBitPixelLine(0, 7)},
       0},
      {"refused by the check, nothing to say of the pixel",
       {Error::ofCallerKind(errUnconvertible, "source and destination do not match at pixel: 0x0")},
       true,
       {failed + "source and destination do not match at pixel: 0x0"},
       0},
      {"an earlier version kept under the backup name",
       {Error::ofCallerKind(errBackupKept, "x.beforeVeskFix already exists")},
       true,
       {failed + "x.beforeVeskFix already exists"},
       0},
      // The loop looks at it again.
      {"open for writing elsewhere: held, no line, no more attempts",
       {Error::ofCallerKind(errStillWritten, "x is open for writing"), Error()},
       true,
       {},
       0,
       1,
       {},
       {},
       false,
       true},
      {"open for writing elsewhere once readable",
       {openError(), Error::ofCallerKind(errStillWritten, "x is open for writing"), Error()},
       true,
       {},
       1,
       2,
       {},
       {},
       false,
       true},
      {"too large for the memory at hand, once readable",
       {openError(), Error::outOfMemory("png: unsupported feature: image too large for memory")},
       true,
       {failed + "png: unsupported feature: image too large for memory"},
       1},
      {"a step after the conversion fails: the file's line, no more",
       {openError(), Error::plain("Unable to backup original file: rename a b: busy")},
       true,
       {failed + "Unable to backup original file: rename a b: busy"},
       1},
      {"a slow save: unreadable while it grows, for more than six attempts",
       {decodeError(), decodeError(), decodeError(), decodeError(), decodeError(), decodeError(),
        decodeError(), decodeError(), decodeError(), decodeError(), decodeError(), decodeError(),
        Error()},
       true,
       {converted, "(retries taken: 24)"},
       15,  // one more after each piece, no attempt in it
       -1,
       {3, 7, 11}},
      {"a slow save between two pieces for longer than six attempts",
       {decodeError(), decodeError(), decodeError(), decodeError(), decodeError(), decodeError(),
        decodeError(), Error()},
       false,
       {converted},
       51,
       -1,
       {50}},
      {"changes, then stands still and stays damaged",
       {decodeError()},
       false,
       {test::unableToFixLine(path, decodeError().message())},
       1 + 3 + 6 + kStillPauses,
       7,  // none while it changed
       {1, 2, 3}},
      {"keeps changing: the attempts count after 30 s",
       {decodeError()},
       false,
       {test::unableToFixLine(path, decodeError().message())},
       int(kChangingAtMost / kRetryPause) + kMaxAttempts,
       1 + kMaxAttempts,  // the first, and six once the changes no longer hold them back
       {},
       {},
       true},
      {"a newer change of the file waits: it takes over without a line",
       {decodeError()},
       true,
       {},
       2,
       2,
       {},
       {2}},
      {"a newer change comes while it stands still", {decodeError()}, true, {}, 30, 6, {}, {30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new project for each row, so that the pauses and the logged calls start from nothing.
    FakeProject project;
    project.hasDebug = c.hasDebug;
    project.save(path, c.outcomes);
    // The handling runs to its end inside one call, so this callback is where a row can change the
    // disk or the queue midway. It has to be set before that call.
    project.atPause = [&](int pause) {
      // A save does not restart the outcomes: the row saved at pauses 3, 7 and 11 expects 13
      // attempts for its 13 outcomes.
      if (c.saveAtEveryPause || c.savedAt.count(pause)) project.resave(path);
      // Unlike a save, after which the handling goes on, a queued notice is expected to end it
      // without a line.
      if (c.newerChangeAt.count(pause)) project.notice(path, sys::ChangeKind::Written);
    };
    PathHandling handling = handleChangedPath(path, project.parts());
    // Compares the whole list, so an extra line or another order fails too: the converted line
    // comes before the retries line.
    EXPECT_EQ(handling.lines, c.lines);
    EXPECT_EQ(project.pauses, c.pauses);
    // Six outcomes and no explicit count, for example, mean exactly six attempts.
    const int attempts = c.attempts >= 0 ? c.attempts : int(c.outcomes.size());
    EXPECT_EQ(int(callsOf(project.calls, "convert").size()), attempts);
    EXPECT_EQ(handling.held, c.held);
  }
}

// A failed flush of the folder is reported but does not count as a failed conversion: the file
// still gets its converted line.
TEST(ChangeHandlingTest, AFolderThatCannotBeFlushedLeavesTheFileConverted) {
  const std::string path = in(kCharset, "hero.png");
  FakeProject project;
  project.save(path);
  // The entry is the folder that holds the file, not the file's own path.
  project.unsyncable.insert(kCharset);
  // The warning about the folder is expected before the converted line, and nothing else beside
  // the two.
  EXPECT_EQ(handleChangedPath(path, project.parts()).lines,
            (std::vector<std::string>{
                "The files converted in a folder may not survive a power cut: sync " + kCharset +
                    ": Input/output error",
                test::convertedLine(path)}));
}

// The loop over a script of notices and changes of the disk: which files it
// converts, which folders it watches anew, and what it prints.
}  // namespace
}  // namespace quillmere::watchtest
