// The program with faults injected into its file operations, for tests of how
// it meets failures that a real disk rarely shows on cue. The faults come from
// the environment variable QUILLMERE_FAULTS: rules separated by ";", each
//
//   OP:SUFFIX:COUNT:EFFECT
//
// OP is a file operation (OpenRead, Rename, ...), SUFFIX the end of the paths
// it applies to, COUNT how many matching calls it affects ("*" for all), and
// EFFECT one of "fail" (the call fails with "<word> PATH: injected fault"),
// "sleep=MS" (the call goes ahead after a pause), "until=NAME" (the call goes
// ahead once a file NAME is in the folder of PATH, or after a minute) or
// "swap=EXT" (the file PATH + EXT first takes the name PATH, as a save at
// that moment would, and the call goes ahead). A call takes the first rule
// that matches it and has calls left. Example:
//
//   QUILLMERE_FAULTS="OpenRead:x.png:2:fail;Rename:y.png:1:fail"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/fault.h"
#include "platform/process.h"
#include "quillmere.h"

namespace {

using quillmere::Error;
using quillmere::sys::Op;

struct OpName {
  const char* name;
  Op op;
  const char* word;  // as the file services name it in their errors
};

constexpr OpName kOps[] = {
    {"Stat", Op::Stat, "stat"},
    {"Lstat", Op::Lstat, "lstat"},
    {"ListDir", Op::ListDir, "open"},
    {"OpenRead", Op::OpenRead, "open"},
    {"Read", Op::Read, "read"},
    {"Create", Op::Create, "open"},
    {"Write", Op::Write, "write"},
    {"Sync", Op::Sync, "sync"},
    {"Close", Op::Close, "close"},
    {"Rename", Op::Rename, "rename"},
    {"Remove", Op::Remove, "remove"},
    {"Version", Op::Version, "stat"},
    {"SyncFolder", Op::SyncFolder, "sync"},
    {"Protect", Op::Protect, "chmod"},
    // Its fault is no error: the file counts as open for writing elsewhere.
    {"WriterCheck", Op::WriterCheck, "open"},
    {"Watch", Op::Watch, "watch"},
};

struct Rule {
  Op op;
  const char* word;
  std::string suffix;
  long remaining;  // -1: every call
  enum class Effect { Fail, Sleep, Until, Swap } effect;
  int sleepMs;
  std::string untilName;
  std::string swapExtension;
};

std::mutex rulesMu;
std::vector<Rule> rules;

bool parseRule(const std::string& text, Rule* rule) {
  std::vector<std::string> fields;
  std::stringstream in(text);
  for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
  if (fields.size() != 4) return false;
  bool known = false;
  for (const OpName& o : kOps) {
    if (fields[0] == o.name) {
      rule->op = o.op;
      rule->word = o.word;
      known = true;
    }
  }
  if (!known) return false;
  rule->suffix = fields[1];
  char* end = nullptr;
  if (fields[2] == "*") {
    rule->remaining = -1;
  } else {
    rule->remaining = std::strtol(fields[2].c_str(), &end, 10);
    if (fields[2].empty() || *end != '\0' || rule->remaining <= 0) return false;
  }
  if (fields[3] == "fail") {
    rule->effect = Rule::Effect::Fail;
  } else if (fields[3].rfind("sleep=", 0) == 0) {
    rule->effect = Rule::Effect::Sleep;
    rule->sleepMs = int(std::strtol(fields[3].c_str() + 6, &end, 10));
    if (*end != '\0' || rule->sleepMs <= 0) return false;
  } else if (fields[3].rfind("until=", 0) == 0 && fields[3].size() > 6) {
    rule->effect = Rule::Effect::Until;
    rule->untilName = fields[3].substr(6);
  } else if (fields[3].rfind("swap=", 0) == 0 && fields[3].size() > 5) {
    rule->effect = Rule::Effect::Swap;
    rule->swapExtension = fields[3].substr(5);
  } else {
    return false;
  }
  return true;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Waits until a file named name is in the folder of path, for a minute at
// most.
void waitForFileBeside(const std::string& path, const std::string& name) {
  const std::filesystem::path wanted = std::filesystem::u8path(path).parent_path() / name;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(wanted) && std::chrono::steady_clock::now() < deadline) {
    quillmere::sys::sleepMs(5);
  }
}

Error injectFault(Op op, const std::string& path) {
  int sleepMs = 0;
  std::string untilName;
  std::string swapFrom;
  {
    std::lock_guard<std::mutex> lock(rulesMu);
    for (Rule& rule : rules) {
      if (rule.op != op || rule.remaining == 0 || !endsWith(path, rule.suffix)) continue;
      if (rule.remaining > 0) --rule.remaining;
      switch (rule.effect) {
        case Rule::Effect::Fail:
          return Error::plain(std::string(rule.word) + " " + path + ": injected fault");
        case Rule::Effect::Sleep:
          sleepMs = rule.sleepMs;
          break;
        case Rule::Effect::Until:
          untilName = rule.untilName;
          break;
        case Rule::Effect::Swap:
          swapFrom = path + rule.swapExtension;
          break;
      }
      break;
    }
  }
  // Outside the lock: the other threads' file operations go on meanwhile.
  if (sleepMs > 0) quillmere::sys::sleepMs(sleepMs);
  if (!untilName.empty()) waitForFileBeside(path, untilName);
  if (!swapFrom.empty()) {
    std::error_code ignored;
    std::filesystem::rename(std::filesystem::u8path(swapFrom), std::filesystem::u8path(path),
                            ignored);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* faults = std::getenv("QUILLMERE_FAULTS")) {
    std::stringstream in(faults);
    for (std::string text; std::getline(in, text, ';');) {
      if (text.empty()) continue;
      Rule rule;
      if (!parseRule(text, &rule)) {
        std::fprintf(stderr, "QUILLMERE_FAULTS: bad rule \"%s\"\n", text.c_str());
        return 2;
      }
      rules.push_back(rule);
    }
  }
  quillmere::sys::setFaultHook(&injectFault);
  return quillmere::quillmereMain(quillmere::sys::commandLine(argc, argv));
}
