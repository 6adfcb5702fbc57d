// The Windows notifier: the decoding of the system's records, including
// batches the system should never return, and real folders acted on through
// the wide API: which changes each action yields, the wait at a full queue
// and the overflow of the system's buffer.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "notifier_fixture.h"
#include "platform/files.h"
#include "platform/notifier-win32.h"
#include "platform/notifier.h"
#include "temp_dir.h"

namespace quillmere::sys {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedTempDir;

using notifiertest::kSep;

// A batch as the system lays it out: records aligned to 4 bytes, each one's
// NextEntryOffset pointing at the next, the last one's 0.
class Batch {
 public:
  struct Record {
    DWORD action;
    std::wstring name;
  };

  explicit Batch(const std::vector<Record>& records) {
    constexpr size_t kHeader = offsetof(FILE_NOTIFY_INFORMATION, FileName);
    for (size_t i = 0; i < records.size(); ++i) {
      const Record& r = records[i];
      size_t start = bytes_.size();
      size_t len = kHeader + r.name.size() * sizeof(wchar_t);
      size_t padded = (len + 3) & ~size_t(3);
      bytes_.resize(start + padded, 0);
      DWORD next = i + 1 < records.size() ? DWORD(padded) : 0;
      DWORD nameBytes = DWORD(r.name.size() * sizeof(wchar_t));
      std::memcpy(&bytes_[start], &next, 4);
      std::memcpy(&bytes_[start + 4], &r.action, 4);
      std::memcpy(&bytes_[start + 8], &nameBytes, 4);
      std::memcpy(&bytes_[start + kHeader], r.name.data(), nameBytes);
      offsets_.push_back(start);
    }
  }

  // Overwrites one of the record's DWORD fields (0 next, 1 action, 2 name length).
  void patch(size_t record, int field, DWORD value) {
    std::memcpy(&bytes_[offsets_[record] + 4 * size_t(field)], &value, 4);
  }

  // Decodes the first size bytes (all by default) from an aligned copy.
  bool decode(std::vector<Change>* changes, size_t size = SIZE_MAX) const {
    size = std::min(size, bytes_.size());
    std::vector<DWORD> aligned((size + 3) / 4 + 1);
    std::memcpy(aligned.data(), bytes_.data(), size);
    return win32::decodeNotices(reinterpret_cast<const uint8_t*>(aligned.data()), size,
                                "C:\\game\\Charset", changes);
  }

  size_t size() const { return bytes_.size(); }
  size_t offset(size_t record) const { return offsets_[record]; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<size_t> offsets_;
};

Change at(const std::string& name, uint32_t kind) { return {"C:\\game\\Charset\\" + name, kind}; }

TEST(DecodeNotices, MapsEachActionToItsKind) {
  Batch batch({{FILE_ACTION_ADDED, L"a.png"},
               {FILE_ACTION_MODIFIED, L"a.png"},
               {FILE_ACTION_RENAMED_OLD_NAME, L"a.png"},
               {FILE_ACTION_RENAMED_NEW_NAME, L"キャラ.png"},
               {FILE_ACTION_REMOVED, L"b"},
               {99, L"unknown action"},
               {FILE_ACTION_ADDED, L""}});  // no name: nothing to report
  std::vector<Change> changes;
  EXPECT_TRUE(batch.decode(&changes));
  EXPECT_EQ(changes, (std::vector<Change>{
                         at("a.png", ChangeKind::Created), at("a.png", ChangeKind::Written),
                         at("a.png", ChangeKind::RenamedAway),
                         at("キャラ.png", ChangeKind::Created), at("b", ChangeKind::Removed)}));
}

// A record that reaches past the returned data ends the batch: what came
// before it is kept, nothing is read beyond the data.
TEST(DecodeNotices, RecordBeyondTheDataEndsTheBatch) {
  const Batch good({{FILE_ACTION_ADDED, L"one.png"}, {FILE_ACTION_MODIFIED, L"two.png"}});
  const std::vector<Change> first = {at("one.png", ChangeKind::Created)};
  struct Case {
    const char* what;
    size_t record;  // the record patched, if a field is
    int field;      // -1: no patch, only the size cut; else as Batch::patch
    DWORD value;
    size_t size;  // bytes handed over
    std::vector<Change> expected;
  };
  constexpr size_t kHeader = offsetof(FILE_NOTIFY_INFORMATION, FileName);
  const size_t second = good.offset(1);
  const Case cases[] = {
      {"second record's header cut short", 0, -1, 0, second + kHeader - 4, first},
      {"second record's name cut short", 0, -1, 0, second + kHeader + 2 * 5, first},
      {"name length beyond the data", 1, 2, 4096, good.size(), first},
      {"next offset beyond the data", 0, 0, DWORD(good.size() + 4), good.size(), first},
      {"next offset at the very end", 0, 0, DWORD(good.size()), good.size(), first},
      {"fewer bytes than one header", 0, -1, 0, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Batch batch = good;
    if (c.field >= 0) batch.patch(c.record, c.field, c.value);
    std::vector<Change> changes;
    EXPECT_FALSE(batch.decode(&changes, c.size));
    EXPECT_EQ(changes, c.expected);
  }
}

void writeBytes(const fs::path& path, size_t n) {
  std::vector<uint8_t> bytes(n, 'x');
  test::writeFile(path, bytes);
}

// The watched project of the shared fixture. Windows reports some single
// writes in more than one notice: runs of one repeated change count once.
class Watched : public notifiertest::Watched {
 public:
  explicit Watched(const std::function<void(const fs::path&)>& prepare = {})
      : notifiertest::Watched(prepare) {
    collapseRepeats = true;
  }
};

void setAttributes(const fs::path& path, DWORD attrs) {
  ASSERT_TRUE(SetFileAttributesW(path.wstring().c_str(), attrs)) << GetLastError();
}

TEST(NotifierTest, EachActionYieldsItsChanges) {
  const notifiertest::ActionCase cases[] = {
      {"new file written",
       {},
       [](const fs::path& d) { writeBytes(d / "Charset/a.png", 100); },
       {{"a.png", ChangeKind::Created}, {"a.png", ChangeKind::Written}}},
      {"existing file rewritten",
       [](const fs::path& d) { writeBytes(d / "Charset/a.png", 3); },
       [](const fs::path& d) { writeBytes(d / "Charset/a.png", 100); },
       {{"a.png", ChangeKind::Written}}},
      {"renamed within the folder",
       [](const fs::path& d) { writeBytes(d / "Charset/a.tmp", 1); },
       [](const fs::path& d) { fs::rename(d / "Charset/a.tmp", d / "Charset/a.png"); },
       {{"a.tmp", ChangeKind::RenamedAway}, {"a.png", ChangeKind::Created}}},
      {"moved in from elsewhere",
       [](const fs::path& d) { writeBytes(d / "a.png", 1); },
       [](const fs::path& d) { fs::rename(d / "a.png", d / "Charset/a.png"); },
       {{"a.png", ChangeKind::Created}}},
      // Windows reports a file moved out of the folder as removed.
      {"moved away",
       [](const fs::path& d) { writeBytes(d / "Charset/a.png", 1); },
       [](const fs::path& d) { fs::rename(d / "Charset/a.png", d / "a.png"); },
       {{"a.png", ChangeKind::Removed}}},
      {"deleted",
       [](const fs::path& d) { writeBytes(d / "Charset/a.png", 1); },
       [](const fs::path& d) { fs::remove(d / "Charset/a.png"); },
       {{"a.png", ChangeKind::Removed}}},
      {"attributes changed arrive as written",
       [](const fs::path& d) { writeBytes(d / "Charset/a.png", 1); },
       [](const fs::path& d) {
         setAttributes(d / "Charset/a.png", FILE_ATTRIBUTE_READONLY);
         setAttributes(d / "Charset/a.png", FILE_ATTRIBUTE_NORMAL);
       },
       {{"a.png", ChangeKind::Written}}},
      {"last-write time set",
       [](const fs::path& d) { writeBytes(d / "Charset/a.png", 1); },
       [](const fs::path& d) {
         fs::last_write_time(d / "Charset/a.png", fs::file_time_type::clock::now());
       },
       {{"a.png", ChangeKind::Written}}},
      {"folder made",
       {},
       [](const fs::path& d) { fs::create_directory(d / "Charset/sub"); },
       {{"sub", ChangeKind::Created}}},
      {"Japanese name",
       {},
       [](const fs::path& d) { writeBytes(d / fs::u8path("Charset/主人公.png"), 10); },
       {{"主人公.png", ChangeKind::Created}, {"主人公.png", ChangeKind::Written}}},
  };
  notifiertest::expectChangesOfEachAction<Watched>(cases);
}

TEST(NotifierTest, AddingAFolderThatCannotBeWatchedFails) {
  ScopedTempDir dir;
  writeBytes(dir.path() / "file", 1);
  auto created = Notifier::create();
  ASSERT_TRUE(created) << created.error().message();
  Notifier& notifier = *created.value();
  Error missing = notifier.addFolder(dir.str("missing"));
  EXPECT_EQ(missing.message().rfind("CreateFileW: ", 0), 0u) << missing.message();
  Error file = notifier.addFolder(dir.str("file"));
  EXPECT_TRUE(file) << "a file was watched as a folder";
}

// While nobody takes changes the notifier thread waits at 50 and the system
// holds the rest: none is lost, and a folder can still be added meanwhile.
TEST(NotifierTest, NothingIsLostWhileTheQueueIsFull) {
  ScopedTempDir dir;
  fs::create_directory(dir.path() / "Charset");
  fs::create_directory(dir.path() / "Chipset");
  // Moved in: one notice each, so that all of them fit the system's buffer.
  constexpr int kFiles = 80;
  for (int i = 0; i < kFiles; ++i) writeBytes(dir.path() / std::to_string(i), 1);
  auto created = Notifier::create();
  ASSERT_TRUE(created) << created.error().message();
  Notifier& notifier = *created.value();
  ASSERT_FALSE(notifier.addFolder(dir.str("Charset")));
  for (int i = 0; i < kFiles; ++i) {
    fs::rename(dir.path() / std::to_string(i), dir.path() / "Charset" / std::to_string(i));
  }

  auto added =
      std::async(std::launch::async, [&] { return notifier.addFolder(dir.str("Chipset")); });
  // On failure the notifier's destructor releases the waiting addition.
  ASSERT_EQ(added.wait_for(10s), std::future_status::ready) << "the addition waits for ever";
  EXPECT_FALSE(added.get());

  writeBytes(dir.path() / "last", 1);
  fs::rename(dir.path() / "last", dir.path() / "Chipset" / "last");
  std::vector<Change> changes;
  while (changes.size() < kFiles + 1) {
    std::optional<NotifierEvent> event = notifier.nextFor(10s);
    ASSERT_TRUE(event) << changes.size() << " changes came";
    ASSERT_FALSE(event->isError) << event->error.message();
    changes.push_back(event->change);
  }
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(changes[i],
              (Change{dir.str("Charset") + kSep + std::to_string(i), ChangeKind::Created}));
  }
  EXPECT_EQ(changes[kFiles], (Change{dir.str("Chipset") + kSep + "last", ChangeKind::Created}));
}

// More notices than the system's buffer holds while the thread waits at a
// full queue: the lost ones are announced by a marker change and then an
// error, and the notifier goes on.
TEST(NotifierTest, OverflowIsReportedAndWatchingGoesOn) {
  Watched w([](const fs::path& d) {
    writeBytes(d / "Charset/a.txt", 1);
    writeBytes(d / "Charset/b.txt", 1);
  });
  const fs::path files[2] = {w.dir.path() / "Charset/a.txt", w.dir.path() / "Charset/b.txt"};
  // Two files take turns, so that no notice repeats the one before it. Far
  // more than the queue, one batch and the system's buffer hold together
  // (some 5,500 of these records).
  constexpr int kNotices = 20000;
  for (int i = 0; i < kNotices; ++i) {
    setAttributes(files[i % 2], i % 4 < 2 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
  }

  // The error is handed over before the marker, which names the folder, is
  // queued; the taker may see the error before the changes still queued.
  const Change marker{w.charset(), 0};
  std::vector<Change> changes;
  std::vector<std::string> errors;
  while (errors.empty() || changes.empty() || !(changes.back() == marker)) {
    std::optional<NotifierEvent> event = w.notifier->nextFor(10s);
    ASSERT_TRUE(event) << "no overflow report after " << changes.size() << " changes";
    if (event->isError) {
      errors.push_back(event->error.message());
    } else {
      if (event->change == marker) {
        EXPECT_EQ(errors.size(), 1u) << "the marker came before the error";
      }
      changes.push_back(event->change);
    }
  }
  EXPECT_EQ(
      errors,
      (std::vector<std::string>{"ReadDirectoryChangesW came back short for " + w.charset() +
                                ": the system's buffer of notices ran full, changes were lost"}));
  for (size_t i = 0; i + 1 < changes.size(); ++i) {
    EXPECT_EQ(changes[i].kind, ChangeKind::Written) << changes[i].path;
  }
  EXPECT_LT(changes.size(), size_t(kNotices));

  // Whatever the system still held from the flood, then a change of its own.
  std::vector<Error> later;
  w.changesUntilSentinel(&later);
  writeBytes(files[0], 5);
  EXPECT_EQ(w.changesUntilSentinel(),
            (std::vector<Change>{{w.charset("a.txt"), ChangeKind::Written}}));
}

}  // namespace
}  // namespace quillmere::sys
