/*
 * Tests of the loop that watches a project's asset folders and converts PNG files as they change.
 * The first test gives single changes to the filter that decides whether a change is worth
 * handling. The second runs a table of scenes, each on a fresh FakeProject: one function sets up
 * the disk, another returns steps that alter it and send notices, and the lines said, conversions
 * tried and watches added or removed must then match in content and order. The last test follows
 * the key remembered for one file through several conversions in a single run.
 */
#include "watch_loop.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "path.h"
#include "watch_fixture.h"

namespace quillmere::watchtest {
namespace {

using namespace std::chrono_literals;

// The ending must be a dot and png in either case, and nothing may follow it: ".png" alone
// qualifies, while "png" and "hero.pngx" do not. Names ending in .afterVeskFix or .beforeVeskFix
// fail the same rule, so the files a conversion makes beside the picture do not set off another
// one.
TEST(WatchLoopTest, OnlyCreatedOrWrittenPngFilesQualify) {
  struct Case {
    std::string name;  // last path element
    uint32_t kind;
    bool qualifies;
  } cases[] = {
      {"hero.png", sys::ChangeKind::Created, true},
      {"hero.png", sys::ChangeKind::Written, true},
      {"hero.png", sys::ChangeKind::Removed, false},
      {"hero.png", sys::ChangeKind::RenamedAway, false},
      {"hero.png", sys::ChangeKind::AttributesChanged, false},
      {"hero.png", sys::ChangeKind::Created | sys::ChangeKind::Written,
       false},  // the whole value is compared
      {"hero.png", 0, false},
      {"hero.PNG", sys::ChangeKind::Created, true},
      {"hero.Png", sys::ChangeKind::Written, true},
      {"hero.PNG", sys::ChangeKind::Removed, false},
      {"hero.pngx", sys::ChangeKind::Created, false},
      {"png", sys::ChangeKind::Created, false},
      {"hero.PNG.afterVeskFix", sys::ChangeKind::Created, false},
      {"hero.png.afterVeskFix", sys::ChangeKind::Created, false},
      {"hero.png.beforeVeskFix", sys::ChangeKind::Created, false},
      {"hero", sys::ChangeKind::Created, false},
      {".png", sys::ChangeKind::Created, true},
      {"a.b.png", sys::ChangeKind::Written, true},
  };
  // The same name recurs with different kinds, so the failure message carries both to tell the
  // rows apart.
  for (const Case& c : cases) {
    sys::Change change{"Game" + kSep + "Charset" + kSep + c.name, c.kind};
    EXPECT_EQ(changeQualifies(change), c.qualifies) << c.name << " kind " << c.kind;
  }
  // The dot must be in the last element.
  EXPECT_FALSE(
      changeQualifies({"Game" + kSep + "x.png" + kSep + "hero", sys::ChangeKind::Created}));
  // Tried in capitals as well, because a check that ignores case might take another path through
  // the code than the plain one.
  EXPECT_FALSE(
      changeQualifies({"Game" + kSep + "x.PNG" + kSep + "hero", sys::ChangeKind::Created}));
  // The marker of lost notices.
  EXPECT_FALSE(changeQualifies({"", 0}));
}

// An attempt and its outcome are checked apart: converts lists each attempt, while lines holds
// what was said, with the converted prefix marking success. A row with hero in converts and no
// lines therefore means that a conversion was tried and ended in silence, which differs from a row
// where both are empty.
TEST(WatchLoopTest, NoticesAndFileStates) {
  const std::string hero = in(kCharset, "hero.png");
  const std::string face = in(kCharset, "face.png");
  const std::string title = in(kPicture, "title.png");
  const std::string monster = in(kProject, "monster");  // in any case
  const std::string converted = test::kConvertedPrefix;
  // The reason after the folder is fixed, so that rows can expect the exact text of a refused
  // watch.
  const auto refusedLine = [](const std::string& folder) {
    return test::folderRefusedLine(folder, "inotify_add_watch: Permission denied");
  };
  const auto newFolderLine = test::folderNewLine;
  using sys::ChangeKind;
  // The last two members have defaults, so a row may stop after converts. The defaults mean
  // different things below: an empty folderCalls demands that no watch was added or removed, while
  // an empty looks leaves the looks unchecked.
  struct Case {
    const char* what;
    std::function<void(FakeProject&)> prepare;  // the disk and the pass's versions
    // Called after prepare, on the same project. It only builds the steps; their bodies change the
    // disk when the run reaches them, so what must be there from the beginning belongs in prepare.
    std::function<std::vector<Step>(FakeProject&)> script;
    std::vector<std::string> lines;
    std::vector<std::string> converts;          // the paths converted, in order
    std::vector<std::string> folderCalls = {};  // "add F" and "remove F", in order
    std::vector<int> looks = {};                // when a writer was asked after, in ms, where given
  } cases[] = {
      {"a file as the pass left it costs no conversion",
       [&](FakeProject& p) { p.passed(hero); },
       [&](FakeProject& p) -> std::vector<Step> {
         // Both notices name a file whose version equals the one the pass remembered, so not even
         // an attempt is expected.
         return {[&] {
           p.notice(hero, ChangeKind::Created);
           p.notice(hero, ChangeKind::Written);
         }};
       },
       {},
       {}},
      {"a save notified twice: one conversion, and its own rename's change passed over",
       [&](FakeProject& p) { p.save(hero); },
       [&](FakeProject& p) -> std::vector<Step> {
         // After the first notice is handled the file on disk is the loop's own result. The second
         // must be recognised as that version, or each conversion would lead to another.
         return {[&] {
           p.notice(hero, ChangeKind::Created);
           p.notice(hero, ChangeKind::Written);
         }};
       },
       {converted + hero},
       {hero}},
      {"saved again after the pass: converted",
       [&](FakeProject& p) { p.passed(hero); },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
           p.save(hero);
           p.notice(hero, ChangeKind::Written);
         }};
       },
       {converted + hero},
       {hero}},
      {"refused, notified twice: one line; unchanged since, no more",
       [&](FakeProject& p) { p.save(hero, {Error::veskPaletteTooBig(300)}); },
       [&](FakeProject& p) -> std::vector<Step> {
         // The refused version is remembered like a converted one. Three notices arrive over two
         // steps, yet converts holds hero once: an unchanged refused file is not tried again,
         // rather than tried and kept quiet.
         return {[&] {
                   p.notice(hero, ChangeKind::Created);
                   p.notice(hero, ChangeKind::Written);
                 },
                 [&] { p.notice(hero, ChangeKind::Written); }};
       },
       {test::changedFileFailedLine(hero, "Palette size is 300, which is too big"),
        test::tooManyColorsLine(300)},
       {hero}},
      {"refused: its line once a save, however often its attributes change",
       [&](FakeProject& p) { p.save(hero, {Error::veskPaletteTooBig(300)}); },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] { p.notice(hero, ChangeKind::Created); },
                 [&] {
                   // Raising the change time makes the version differ, so the file is tried again,
                   // but its refusal is not repeated. Over the three steps that gives three
                   // attempts and two pairs of lines, the second pair coming from the real save in
                   // the last step.
                   ++p.files.at(hero).version.changed;  // an attribute set
                   p.notice(hero, ChangeKind::Written);
                 },
                 [&] {
                   p.save(hero, {Error::veskPaletteTooBig(300)});
                   p.notice(hero, ChangeKind::Written);
                 }};
       },
       {test::changedFileFailedLine(hero, "Palette size is 300, which is too big"),
        test::tooManyColorsLine(300),
        test::changedFileFailedLine(hero, "Palette size is 300, which is too big"),
        test::tooManyColorsLine(300)},
       {hero, hero, hero}},
      {"a link is left alone",
       [&](FakeProject& p) { p.save(hero, {}, sys::EntryKind::Symlink); },
       [&](FakeProject& p) -> std::vector<Step> {
         // The name and kind would qualify, so it is the entry's kind on disk that stops it,
         // before any attempt.
         return {[&] { p.notice(hero, ChangeKind::Created); }};
       },
       {},
       {}},
      {"a step after the conversion fails: the file's line, and the loop goes on",
       [&](FakeProject& p) {
         p.save(hero, {Error::plain("write " + hero + ".afterVeskFix: No space left on device")});
         p.save(face);
       },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] { p.notice(hero, ChangeKind::Created); },
                 [&] { p.notice(face, ChangeKind::Created); },
                 // Saved again once there is room: tried again.
                 [&] {
                   // The failed version was remembered, so it takes a new save to have hero tried
                   // again. The face.png step in between shows that the failure did not stop the
                   // loop.
                   p.save(hero);
                   p.notice(hero, ChangeKind::Written);
                 }};
       },
       {test::changedFileFailedLine(hero,
                                    "write " + hero + ".afterVeskFix: No space left on device"),
        converted + face, converted + hero},
       {hero, face, hero}},
      {"a step after the conversion fails, notified twice: one line",
       [&](FakeProject& p) {
         p.save(hero, {Error::plain("Unable to backup original file: rename " + hero + " " + hero +
                                    ".beforeVeskFix: Sharing violation")});
       },
       [&](FakeProject& p) -> std::vector<Step> {
         // The failure differs from a palette refusal, but the rule is the same: the second notice
         // finds the version that already failed, and neither the attempt nor the line is
         // repeated.
         return {[&] {
           p.notice(hero, ChangeKind::Created);
           p.notice(hero, ChangeKind::Written);
         }};
       },
       {test::changedFileFailedLine(hero, "Unable to backup original file: rename " + hero + " " +
                                              hero + ".beforeVeskFix: Sharing violation")},
       {hero}},
      {"saved and moved away at once: nothing to say",
       {},
       [&](FakeProject& p) -> std::vector<Step> {
         // The file is not put on the disk at all. The Created notice still leads to one attempt,
         // and a file found missing is no failure to report.
         return {[&] {
           p.notice(hero, ChangeKind::Created);
           p.notice(hero, ChangeKind::RenamedAway);
         }};
       },
       {},
       {hero}},
      {"changes in the project folder itself are no asset's",
       [&](FakeProject& p) { p.save(in(kProject, "x.png")); },
       [&](FakeProject& p) -> std::vector<Step> {
         // The file is a PNG and the kind qualifies; only its place directly under the project
         // folder rules it out.
         return {[&] { p.notice(in(kProject, "x.png"), ChangeKind::Created); }};
       },
       {},
       {}},
      {"lost notices of a folder: it is looked at again, the files changed since converted",
       [&](FakeProject& p) {
         p.passed(hero);
         p.passed(face);
         p.save(title);
       },
       [&](FakeProject& p) -> std::vector<Step> {
         // None of the files saved here gets a notice; the one for the folder with kind 0 stands
         // for them all. Looking through the folder must skip hero, unchanged since the pass, as
         // well as the link and the text file. The title saved in the other folder stays
         // unconverted, because only this folder's notices were lost.
         return {[&] {
           p.save(face);  // its notice among the lost ones
           p.save(in(kCharset, "new.png"));
           p.save(in(kCharset, "link.png"), {}, sys::EntryKind::Symlink);
           p.save(in(kCharset, "notes.txt"));
           p.error("the system's buffer of notices ran full, changes were lost");
           p.notice(kCharset, 0);
         }};
       },
       {test::watcherErrorLine("the system's buffer of notices ran full, changes were lost"),
        converted + face, converted + in(kCharset, "new.png")},
       {face, in(kCharset, "new.png")}},
      {"lost notices of any folder: every folder looked at again",
       [&](FakeProject& p) {
         p.passed(hero);
         p.save(title);
       },
       [&](FakeProject& p) -> std::vector<Step> {
         // An empty path names no folder, so each must be looked through. That is how title.png is
         // found although the project sent no notice about it.
         return {[&] {
           p.error("inotify's queue of notices overflowed: changes were lost");
           p.notice("", 0);
         }};
       },
       {test::watcherErrorLine("inotify's queue of notices overflowed: changes were lost"),
        converted + title},
       {title}},
      {"a folder moved away and back: one line each way, and what changed meanwhile converted",
       [&](FakeProject& p) {
         p.passed(hero);
         p.passed(face);
       },
       [&](FakeProject& p) -> std::vector<Step> {
         // Two notices tell of one departure and must give one line and one removed watch. The
         // late notice for hero adds nothing, since the folder is no longer followed by then.
         return {[&] {
                   p.leave(kCharset);
                   // Its own watch's end and the project folder's notice.
                   p.notice(kCharset, ChangeKind::Removed);
                   p.notice(kCharset, ChangeKind::RenamedAway);
                   // Late news from the folder: no longer ours.
                   p.notice(hero, ChangeKind::Written);
                 },
                 [&] {
                   // The return is noticed for the folder alone, so its files are compared with
                   // what was remembered before it left: face has a new version and is converted,
                   // hero has not and is passed over.
                   p.back(kCharset, true);
                   p.save(face);  // saved while it was away
                   p.notice(kCharset, ChangeKind::Created);
                 }};
       },
       {test::folderGoneLine(kCharset), test::folderBackLine(kCharset), converted + face},
       {face},
       {"remove " + kCharset, "add " + kCharset}},
      {"a folder replaced by another before the loop looks",
       [&](FakeProject& p) { p.passed(hero); },
       [&](FakeProject& p) -> std::vector<Step> {
         // By the time the notices are handled a folder of that name exists again, so checking for
         // existence alone would miss the exchange. The old watch belongs to the folder that left;
         // it has to be removed and a new one added before anything in the new folder can be
         // noticed.
         return {[&] {
           p.leave(kCharset);
           p.back(kCharset, false);
           p.save(hero);
           p.notice(kCharset, ChangeKind::RenamedAway);
           p.notice(kCharset, ChangeKind::Created);
         }};
       },
       {test::folderGoneLine(kCharset), test::folderBackLine(kCharset), converted + hero},
       {hero},
       {"remove " + kCharset, "add " + kCharset}},
      {"moved away and back before the loop looks: its ended watch taken up without a word",
       [&](FakeProject& p) { p.save(hero); },
       [&](FakeProject& p) -> std::vector<Step> {
         // The folder is in place when the loop looks, so nothing is said of it, but its watch is
         // dead and must be renewed. Looking through the folder afterwards finds hero, whose save
         // had no notice of its own.
         return {[&] {
           p.watching.erase(kCharset);  // the system ended it when it moved
           p.notice(kCharset, ChangeKind::Removed);
         }};
       },
       {converted + hero},
       {hero},
       {"remove " + kCharset, "add " + kCharset}},
      {"a folder deleted, its notices repeated: one line",
       {},
       [&](FakeProject& p) -> std::vector<Step> {
         // The third notice concerns another entry of the project folder and must not bring the
         // missing folder up again.
         return {[&] {
           p.leave(kCharset);
           p.notice(kCharset, ChangeKind::Removed);
           p.notice(kCharset, ChangeKind::Removed);
           p.notice(in(kProject, "RPG_RT.ldb"), ChangeKind::Created);
         }};
       },
       {test::folderGoneLine(kCharset)},
       {},
       {"remove " + kCharset}},
      {"a folder back that cannot be watched: why, once; then watched once it can be",
       {},
       [&](FakeProject& p) -> std::vector<Step> {
         // The folder goes, returns while its watch is refused, and is accepted in the last step.
         // The line saying it is back waits for the watch to succeed, so it comes after the
         // refusal and not with the folder's return.
         return {[&] {
                   p.leave(kCharset);
                   p.notice(kCharset, ChangeKind::Removed);
                 },
                 [&] {
                   p.back(kCharset, false);
                   p.refusedFolders.insert(kCharset);
                   p.notice(kCharset, ChangeKind::Created);
                   // A second occasion to try while the refusal still holds; the expected lines
                   // have the reason just once.
                   p.notice(in(kProject, "x"), ChangeKind::Created);
                 },
                 [&] {
                   p.refusedFolders.clear();
                   // Names an unrelated entry, so the folder is taken up without a new notice of
                   // its own.
                   p.notice(in(kProject, "y"), ChangeKind::Created);
                 }};
       },
       {test::folderGoneLine(kCharset), refusedLine(kCharset), test::folderBackLine(kCharset)},
       {},
       {"remove " + kCharset, "add " + kCharset}},
      {"a folder made after the start, filled before its watch began: watched, said, and its "
       "files converted",
       {},
       [&](FakeProject& p) -> std::vector<Step> {
         // No notice is sent for a.png, as happens when a file lands before the watch exists. The
         // folder must be looked through once its watch is in place, while b.png in the next step
         // arrives by an ordinary notice.
         return {[&] {
                   p.makeFolder(monster);
                   p.save(in(monster, "a.png"));
                   p.notice(monster, ChangeKind::Created);
                 },
                 [&] {
                   p.save(in(monster, "b.png"));
                   p.notice(in(monster, "b.png"), ChangeKind::Created);
                 }};
       },
       {newFolderLine(monster), converted + in(monster, "a.png"), converted + in(monster, "b.png")},
       {in(monster, "a.png"), in(monster, "b.png")},
       {"add " + monster}},
      {"no other name is an asset folder, nor a file or a link under one",
       [&](FakeProject& p) {
         p.save(in(kProject, "Title"));
         p.save(in(kProject, "Frame"), {}, sys::EntryKind::Symlink);
       },
       [&](FakeProject& p) -> std::vector<Step> {
         // Each entry fails for one reason: Notes is a folder with a name that does not count,
         // Title is a file, and Frame is a link.
         return {[&] {
           p.makeFolder(in(kProject, "Notes"));
           for (const char* name : {"Notes", "Title", "Frame"}) {
             p.notice(in(kProject, name), ChangeKind::Created);
           }
         }};
       },
       {},
       {}},
      {"a folder made while the project's notices were lost: found when it is looked at",
       {},
       [&](FakeProject& p) -> std::vector<Step> {
         // Nothing names the new folder, so looking again has to cover the project folder itself
         // and not just the folders already watched.
         return {[&] {
           p.makeFolder(monster);
           p.save(in(monster, "a.png"));
           p.error("inotify's queue of notices overflowed: changes were lost");
           p.notice("", 0);
         }};
       },
       {test::watcherErrorLine("inotify's queue of notices overflowed: changes were lost"),
        newFolderLine(monster), converted + in(monster, "a.png")},
       {in(monster, "a.png")},
       {"add " + monster}},
      {"a folder whose watch cannot be added at the start: said, and tried again when it "
       "changes and every minute, the others going on",
       [&](FakeProject& p) {
         // Two separate sets: one makes the watch fail at the start, the other keeps later
         // attempts failing until it is cleared.
         p.refusedAtStart.insert(kPicture);
         p.refusedFolders.insert(kPicture);
         p.at(30s, [&] { p.notice(kPicture, ChangeKind::Written); });
         // The refusal outlasts two full minutes, so repeated attempts fail in between without
         // repeating the line. Once it is lifted, the timed attempt succeeds, and looking through
         // the folder then finds title.png.
         p.at(150s, [&] {
           p.refusedFolders.clear();
           p.save(title);  // no notice: nobody watches it yet
         });
       },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
           p.save(hero);
           p.notice(hero, ChangeKind::Created);
         }};
       },
       {refusedLine(kPicture), converted + hero, test::folderNowWatchedLine(kPicture),
        converted + title},
       {hero, title},
       {"add " + kPicture}},
      {"the project folder's watch refused: a folder made meanwhile found once it is watched",
       [&](FakeProject& p) {
         p.projectRefused = true;
         p.refusedFolders.insert(kProject);
         // Made while nobody watches the project folder, so no notice is sent. The folder can only
         // be found by looking through the project once its watch is accepted after 90 s, which is
         // why its lines follow the project's.
         p.at(10s, [&] {
           p.makeFolder(monster);
           p.save(in(monster, "a.png"));
         });
         p.at(90s, [&] { p.refusedFolders.clear(); });
       },
       [&](FakeProject&) -> std::vector<Step> { return {}; },
       {refusedLine(kProject), test::folderNowWatchedLine(kProject), newFolderLine(monster),
        converted + in(monster, "a.png")},
       {in(monster, "a.png")},
       {"add " + kProject, "add " + monster}},
      {"held by its writer: no line, looked at after 100 ms, then twice as long up to 1 s, and "
       "converted once let go",
       [&](FakeProject& p) {
         p.save(hero);
         // The fake clock starts at zero, so this is 2500 ms into the run. The waits are 100, 200,
         // 400, 800 and then 1000 ms instead of 1600, giving looks at 100, 300, 700, 1500 and
         // 2500. The last finds the file free. Just two conversions are tried, the first and the
         // one after release, as a look is no attempt.
         p.files.at(hero).heldUntil = Clock::time_point{} + 2500ms;
       },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] { p.notice(hero, ChangeKind::Created); }};
       },
       {converted + hero},
       {hero, hero},
       {},
       {100, 300, 700, 1500, 2500}},
      {"held, and its close a notice (Linux): converted at the notice",
       [&](FakeProject& p) {
         p.save(hero);
         p.files.at(hero).heldUntil = Clock::time_point{} + 1h;
         // Falls between the look at 300 ms and the one due at 700. The notice converts the file
         // at once, and the pending look must be dropped, or 700 would appear in the list.
         p.at(650ms, [&] {
           p.files.at(hero).heldUntil = {};
           p.notice(hero, ChangeKind::Written);
         });
       },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] { p.notice(hero, ChangeKind::Created); }};
       },
       {converted + hero},
       {hero, hero},
       {},
       {100, 300}},
      {"a slow save through one handle, a notice a piece (Windows): no line until it is let go",
       [&](FakeProject& p) {
         p.save(hero);
         p.files.at(hero).heldUntil = Clock::time_point{} + 4500ms;
         // Each notice brings an attempt and sets the wait back to 100 ms. From 1500 that gives
         // looks at 1600, 1800 and 2200; the next would be due at 3000, when the second notice
         // arrives and starts over with 3100, 3300, 3700 and 4500. With the first notice and the
         // release that makes four attempts.
         for (auto when : {1500ms, 3000ms}) {
           p.at(when, [&] {
             p.resave(hero);
             p.notice(hero, ChangeKind::Written);
           });
         }
       },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] { p.notice(hero, ChangeKind::Created); }};
       },
       {converted + hero},
       {hero, hero, hero, hero},
       {},
       // Each notice's attempt finds it held, and the looks start over.
       {100, 300, 700, 1600, 1800, 2200, 3100, 3300, 3700, 4500}},
      {"held for ten minutes: given up with its line",
       [&](FakeProject& p) {
         p.save(hero);
         // Longer than the ten minutes allowed, so the limit ends the wait and not the writer. The
         // looks in between are not conversions, hence the single attempt.
         p.files.at(hero).heldUntil = Clock::time_point{} + 1h;
       },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] { p.notice(hero, ChangeKind::Created); }};
       },
       {test::unableToFixLine(hero, hero + " stayed open for writing in another program for "
                                           "10 minutes")},
       {hero}},
      {"held: the other files are converted meanwhile; gone: nothing to say",
       [&](FakeProject& p) {
         p.save(hero);
         p.files.at(hero).heldUntil = Clock::time_point{} + 1h;
         // Comes while hero is still held, so waiting for one file must not block the loop for the
         // others.
         p.at(500ms, [&] {
           p.save(face);
           p.notice(face, ChangeKind::Created);
         });
         // Removed without a notice: the next look has to discover it, and must drop the file
         // quietly instead of waiting for the limit.
         p.at(2s, [&] { p.files.erase(hero); });
       },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] { p.notice(hero, ChangeKind::Created); }};
       },
       {converted + face},
       {hero, face}},
      {"skipped by the pass as held: converted once let go, with no notice",
       [&](FakeProject& p) {
         p.save(hero);
         p.files.at(hero).heldUntil = Clock::time_point{} + 1s;
         // Hands the file over from the pass as one still to be done. The script is empty, so this
         // list is the only thing that leads the loop to it.
         p.stillWritten.push_back(hero);
       },
       [&](FakeProject&) -> std::vector<Step> { return {}; },
       {converted + hero},
       {hero}},
      {"gone while it was converted: nothing to say",
       [&](FakeProject& p) {
         p.save(hero, {changedError()});
         // The conversion reports that the file changed under it, which would normally call for
         // another try. With the file erased by this hook there is nothing left to try or to
         // complain about.
         p.atPause = [&](int) {
           p.files.erase(hero);
           p.notice(hero, ChangeKind::Removed);
         };
       },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] { p.notice(hero, ChangeKind::Created); }};
       },
       {},
       {hero}},
      {"a save of the same identity, size and time as the version left: its change time tells",
       [&](FakeProject& p) { p.passed(hero); },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
           // Identity, size and modification time stay as they were, so a comparison without the
           // change time would take this for the version the pass left and lose the save.
           ++p.files.at(hero).version.changed;
           p.notice(hero, ChangeKind::Written);
         }};
       },
       {converted + hero},
       {hero}},
      {"a notifier's error is its line, and a watch it ended is taken up again",
       [&](FakeProject& p) { p.save(title); },
       [&](FakeProject& p) -> std::vector<Step> {
         // The error names no folder, so the loop must find out for itself which watch has ended.
         // Renewing it includes looking through the folder, which is how the title saved earlier
         // gets converted.
         return {[&] {
           p.watching.erase(kPicture);
           p.error("ReadDirectoryChangesW: The network name is no longer available.");
         }};
       },
       {test::watcherErrorLine("ReadDirectoryChangesW: The network name is no longer available."),
        converted + title},
       {title},
       {"remove " + kPicture, "add " + kPicture}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProject project;
    // Rows may give {} here, which makes an empty std::function; calling that would throw.
    if (c.prepare) c.prepare(project);
    // The steps hold references to the project, so it has to outlive the run. Lines are compared
    // as a whole list, which makes an unexpected extra line fail as surely as a missing one.
    EXPECT_EQ(project.run(c.script(project)), c.lines);
    EXPECT_EQ(callsOf(project.calls, "convert"), c.converts);
    std::vector<std::string> folderCalls;
    // The project records its calls in one list, conversions included, so the watch calls are
    // picked out by their prefix with their order kept.
    for (const std::string& call : project.calls) {
      if (call.rfind("add ", 0) == 0 || call.rfind("remove ", 0) == 0) folderCalls.push_back(call);
    }
    EXPECT_EQ(folderCalls, c.folderCalls);
    if (!c.looks.empty()) {
      EXPECT_EQ(project.looks, c.looks);
    }
  }
}

// What the pass and each handling kept of a file goes to its next
// conversion: the own key of its last paletted version, which a refused
// version leaves as it is.
TEST(WatchLoopTest, AFilesOwnKeyGoesToItsNextConversion) {
  const std::string hero = in(kCharset, "hero.png");
  const Rgb passKey{1, 1, 1}, convertedKey{2, 2, 2}, otherKey{3, 3, 3};
  FakeProject p;
  p.passed(hero);
  // Puts a known key into what the pass remembered, so that the first conversion shows whether it
  // is handed on.
  p.seen[hero].ownKey = passKey;
  const Error tooBig = Error::veskPaletteTooBig(300);
  // The steps share one run, since the key lives in what the loop remembers between them.
  // Conversions are given 1,1,1 from the pass, then 2,2,2 from the first conversion. The refusal
  // in the second step leaves that key alone, so the third and fourth get it too. The fourth finds
  // a file with key 3,3,3, which the fifth is given.
  std::vector<Step> script = {
      [&] {
        p.save(hero);
        p.files.at(hero).ownKey = convertedKey;
        p.notice(hero, sys::ChangeKind::Written);
      },
      [&] {
        p.save(hero, {tooBig});
        p.notice(hero, sys::ChangeKind::Written);
      },
      [&] {
        p.save(hero);
        p.notice(hero, sys::ChangeKind::Written);
      },
      // Another paletted file renamed onto the name: its key from now on.
      [&] {
        // The result says the file is already compatible, so nothing is converted, yet its key
        // must replace the remembered one. The key given to this attempt is still the old one; the
        // new one shows only in the next step.
        p.save(hero, {Error::veskCompatiblePNG(20)});
        p.files.at(hero).ownKey = otherKey;
        p.notice(hero, sys::ChangeKind::Created);
      },
      [&] {
        p.save(hero);
        p.notice(hero, sys::ChangeKind::Written);
      },
  };
  // The returned lines are not compared here; the keys recorded at each attempt are what counts.
  p.run(script);
  EXPECT_EQ(p.keysGiven, (std::vector<std::optional<Rgb>>{passKey, convertedKey, convertedKey,
                                                          convertedKey, otherKey}));
}

}  // namespace
}  // namespace quillmere::watchtest
